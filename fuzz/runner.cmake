if(TARGET runner_core)
    qv_add_fuzzer(forwarding_frames LIBS runner_core)
endif()
