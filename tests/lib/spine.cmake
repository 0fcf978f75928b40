# The spine of src/lib: catalogue, command table and dispatcher, state
# registry, exit routine, setup hook and start-up.
zendrik_add_test(lib_dispatcher_test LABEL unit
  SOURCES dispatcher_test.cpp dispatcher_concurrency_test.cpp spine_test.cpp startup_test.cpp
  LIBS zendrik_lib)

# Builds the table with every area, as start-up does, and writes the
# coverage report that scripts/test prints last.
zendrik_add_test(lib_command_coverage_test LABEL unit
  SOURCES command_coverage_test.cpp
  LIBS zendrik_app)

# Starts the real program with a fake login shell.
zendrik_add_test(lib_run_test LABEL integration TIMEOUT 60
  SOURCES run_test.cpp
  LIBS zendrik_test_support)
