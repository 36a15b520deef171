qv_add_fuzzer(markdown LIBS mosswick_markdown)
