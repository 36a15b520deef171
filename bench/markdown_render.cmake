if(TARGET mosswick_markdown_view)
    qv_add_benchmark(markdown_render LIBS mosswick_markdown_view)
endif()
