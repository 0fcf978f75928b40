# zendrik_add_fuzz(<name> SOURCES <files...> [LIBS <targets...>] CORPUS <dir>
#                  [INPUT_TIMEOUT <seconds>])
#
# One libFuzzer target. The fuzz preset (clang-19) compiles the project with
# -fsanitize=fuzzer-no-link,address,undefined; the target itself links
# libFuzzer's main with -fsanitize=fuzzer,address,undefined.
#
# Each target becomes a CTest case labelled "fuzz" that runs it for
# ZENDRIK_FUZZ_SECONDS with -rss_limit_mb=2048 on its seed corpus (read only)
# plus a working corpus in the build folder, where libFuzzer keeps the new
# inputs it finds; crashes land in <build>/fuzz-artifacts/. The target's
# name, binary and seed corpus are also listed, one tab-separated line each,
# in <build>/fuzz-targets.txt. INPUT_TIMEOUT (25 s unless given) is how long
# one input may take before libFuzzer reports it as a failure: a target whose
# work should stay linear sets it low, so that a super-linear input fails. The custom target "fuzz-targets" builds them
# all (the fuzz build preset builds only that).
set(ZENDRIK_FUZZ_SECONDS 60 CACHE STRING "How long each fuzz target runs under CTest")
set(ZENDRIK_FUZZ_LIST ${PROJECT_BINARY_DIR}/fuzz-targets.txt)
file(WRITE ${ZENDRIK_FUZZ_LIST} "")
add_custom_target(fuzz-targets)

function(zendrik_add_fuzz name)
  cmake_parse_arguments(ZF "" "CORPUS;INPUT_TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ZF_INPUT_TIMEOUT)
    set(ZF_INPUT_TIMEOUT 25)
  endif()
  if(NOT ZF_SOURCES OR NOT ZF_CORPUS)
    message(FATAL_ERROR "zendrik_add_fuzz(${name}): SOURCES and CORPUS are required")
  endif()
  if(NOT IS_DIRECTORY ${ZF_CORPUS})
    message(FATAL_ERROR "zendrik_add_fuzz(${name}): no corpus folder ${ZF_CORPUS}")
  endif()
  add_executable(${name} ${ZF_SOURCES})
  target_link_libraries(${name} PRIVATE ${ZF_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  add_dependencies(fuzz-targets ${name})

  set(work ${PROJECT_BINARY_DIR}/fuzz-corpus/${name})
  set(artifacts ${PROJECT_BINARY_DIR}/fuzz-artifacts)
  file(MAKE_DIRECTORY ${work} ${artifacts})
  # -timeout turns an input that hangs into a reported failure long before
  # the CTest time-out would.
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${ZENDRIK_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=${ZF_INPUT_TIMEOUT}
      -print_final_stats=1 -artifact_prefix=${artifacts}/${name}- ${work} ${ZF_CORPUS})
  math(EXPR limit "${ZENDRIK_FUZZ_SECONDS} + 120")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${limit} PROCESSORS 2)
  file(APPEND ${ZENDRIK_FUZZ_LIST} "${name}\t${CMAKE_CURRENT_BINARY_DIR}/${name}\t${ZF_CORPUS}\n")
endfunction()
