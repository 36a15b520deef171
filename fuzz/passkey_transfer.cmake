qv_add_fuzzer(passkey_transfer LIBS app_core)
