qv_add_benchmark(update_download LIBS fenwold)
