qv_add_fuzzer(base_decoders LIBS base)
