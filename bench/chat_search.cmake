qv_add_benchmark(chat_search LIBS app)
