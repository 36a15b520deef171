qv_add_fuzzer(vault_records_meta LIBS app_core)
