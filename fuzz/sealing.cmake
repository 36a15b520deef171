qv_add_fuzzer(armor LIBS app_core)
qv_add_fuzzer(envelope LIBS app_core)
qv_add_fuzzer(qvf_header LIBS app_core)
