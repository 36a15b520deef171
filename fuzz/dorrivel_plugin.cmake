qv_add_fuzzer(spell_text LIBS dorrivel_plugin)
