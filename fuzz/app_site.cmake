qv_add_fuzzer(qv_login_link LIBS app_core)
