qv_add_fuzzer(cloud_answers LIBS jessamor)
