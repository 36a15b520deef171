if(TARGET tallowby)
    qv_add_benchmark(log LIBS tallowby)
endif()
