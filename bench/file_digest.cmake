if(TARGET app)
    qv_add_benchmark(file_digest LIBS app)
endif()
