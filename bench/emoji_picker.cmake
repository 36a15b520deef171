if(TARGET app AND TARGET qv_test_support)
    qv_add_benchmark(emoji_picker LIBS app qv_test_support)
endif()
