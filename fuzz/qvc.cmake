if(TARGET app)
    qv_add_fuzzer(qvc LIBS app)
endif()
