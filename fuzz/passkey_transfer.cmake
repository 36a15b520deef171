if(TARGET app)
    qv_add_fuzzer(passkey_transfer LIBS app)
endif()
