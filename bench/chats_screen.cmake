qv_add_benchmark(chats_screen LIBS app)
