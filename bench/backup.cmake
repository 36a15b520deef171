qv_add_benchmark(backup LIBS app)
