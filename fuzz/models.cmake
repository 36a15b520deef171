qv_add_fuzzer(models LIBS app_core)
