if(TARGET hollin)
    qv_add_fuzzer(webauthn_request LIBS hollin)
endif()
