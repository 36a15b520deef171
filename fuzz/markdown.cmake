if(TARGET mosswick_markdown)
    qv_add_fuzzer(markdown LIBS mosswick_markdown)
endif()
