qv_add_fuzzer(qvc LIBS app_core)
