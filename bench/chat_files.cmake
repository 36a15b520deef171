qv_add_benchmark(chat_files LIBS app qv_test_support)
