qv_add_benchmark(qr_decode LIBS runner_core quenby)
