if(TARGET app)
    qv_add_benchmark(archive LIBS app)
endif()
