qv_add_fuzzer(page_title LIBS app_core)
