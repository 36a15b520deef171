qv_add_benchmark(file_digest LIBS app)
