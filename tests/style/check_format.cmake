# Runs clang-format --dry-run --Werror over every C++ file of the project.
file(GLOB_RECURSE files
  ${ROOT}/src/*.cpp ${ROOT}/src/*.h
  ${ROOT}/tests/*.cpp ${ROOT}/tests/*.h
  ${ROOT}/bench/*.cpp ${ROOT}/bench/*.h
  ${ROOT}/stand-ins/*.cpp ${ROOT}/stand-ins/*.h)
list(FILTER files EXCLUDE REGEX "/(build|node_modules)/")
if(NOT files)
  return()
endif()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "clang-format: the files above need formatting (run scripts/format)")
endif()
