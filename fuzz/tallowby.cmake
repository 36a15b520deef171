qv_add_fuzzer(log_line LIBS tallowby)
