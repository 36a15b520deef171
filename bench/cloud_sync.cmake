qv_add_benchmark(cloud_sync LIBS app qv_test_support)
