qv_add_benchmark(chat_screen LIBS app)
