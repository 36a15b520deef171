qv_add_fuzzer(error_description LIBS mosswick)
