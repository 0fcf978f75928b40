# Concurrency building blocks of src/lib: Guarded, one-shot channel, FIFO
# mutex, task and blocking pools.
zendrik_add_test(lib_guarded_test LABEL unit SOURCES guarded_test.cpp LIBS zendrik_lib)
zendrik_add_test(lib_oneshot_test LABEL unit SOURCES oneshot_test.cpp LIBS zendrik_lib)
zendrik_add_test(lib_fifo_mutex_test LABEL unit SOURCES fifo_mutex_test.cpp LIBS zendrik_lib)
zendrik_add_test(lib_thread_pools_test LABEL unit SOURCES thread_pools_test.cpp LIBS zendrik_lib)
