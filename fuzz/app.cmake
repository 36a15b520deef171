qv_add_fuzzer(address_text LIBS app_core)
