qv_add_benchmark(chat_files LIBS app)
