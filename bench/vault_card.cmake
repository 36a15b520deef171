qv_add_benchmark(vault_card LIBS app)
