qv_add_fuzzer(update_manifest LIBS fenwold)
