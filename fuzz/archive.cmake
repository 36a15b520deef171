qv_add_fuzzer(archive_ledger LIBS app_core)
qv_add_fuzzer(zip_reading LIBS app_core)
