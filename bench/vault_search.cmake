qv_add_benchmark(vault_search LIBS app)
