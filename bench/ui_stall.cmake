qv_add_benchmark(ui_stall LIBS app)
