qv_add_benchmark(base LIBS base PkgConfig::SODIUM)
