if(TARGET app)
    qv_add_benchmark(sealing LIBS app)
endif()
