if(TARGET app)
    qv_add_fuzzer(page_title LIBS app)
endif()
