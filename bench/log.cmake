qv_add_benchmark(log LIBS tallowby)
