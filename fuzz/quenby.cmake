qv_add_fuzzer(qr_image LIBS quenby)
