qv_add_benchmark(emoji_picker LIBS app qv_test_support)
