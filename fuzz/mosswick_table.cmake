if(TARGET mosswick_markdown)
    qv_add_fuzzer(mosswick_table LIBS mosswick_markdown)
endif()
