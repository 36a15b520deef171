qv_add_fuzzer(layout_conversion LIBS garnock)
