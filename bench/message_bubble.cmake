qv_add_benchmark(message_bubble LIBS app)
