qv_add_fuzzer(webauthn_request LIBS hollin)
