qv_add_fuzzer(ipc_lines LIBS qv_ipc)
qv_add_fuzzer(ipc_request LIBS app_core)
