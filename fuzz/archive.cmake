qv_add_fuzzer(archive_ledger LIBS app)
qv_add_fuzzer(zip_reading LIBS app)
