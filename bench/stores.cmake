if(TARGET app)
    qv_add_benchmark(stores LIBS app)
endif()
