qv_add_fuzzer(armor LIBS app)
qv_add_fuzzer(envelope LIBS app)
qv_add_fuzzer(qvf_header LIBS app)
