if(TARGET jessamor)
    qv_add_fuzzer(cloud_answers LIBS jessamor)
endif()
