qv_add_benchmark(archive LIBS app)
