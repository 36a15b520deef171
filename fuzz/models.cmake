if(TARGET app)
    qv_add_fuzzer(models LIBS app)
endif()
