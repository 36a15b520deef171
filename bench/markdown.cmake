qv_add_benchmark(markdown LIBS mosswick_markdown PkgConfig::CMARK_GFM)
