if(TARGET base)
    qv_add_benchmark(base LIBS base PkgConfig::SODIUM)
endif()
