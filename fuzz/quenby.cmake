if(TARGET quenby)
    qv_add_fuzzer(qr_image LIBS quenby)
endif()
