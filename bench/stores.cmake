qv_add_benchmark(stores LIBS app)
