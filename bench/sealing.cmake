qv_add_benchmark(sealing LIBS app)
