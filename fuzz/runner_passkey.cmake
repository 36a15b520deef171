qv_add_fuzzer(runner_passkey LIBS runner_core)
