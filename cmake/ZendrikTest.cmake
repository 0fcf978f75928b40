# zendrik_add_test(<name> LABEL <unit|integration|e2e> [TIMEOUT <seconds>]
#                  [PREFIX <text>] SOURCES <files...> [LIBS <targets...>])
#
# One GoogleTest executable whose cases CTest discovers one by one. Every case
# gets the label and a TIMEOUT, so a hang fails that case instead of eating the
# whole CI budget. PREFIX goes in front of every case's name (for example
# "memory_store." so that `ctest -R memory_store` selects one area).
#
# CTest runs every case in a process of its own, so the test files of an
# area share one program per label (and time-out) rather than one program
# each: every program is one more link of the area's libraries with their
# debug information. A suite that needs a wrapper or a process set up
# differently gets a program of its own.
#
# The target <label>-tests builds every program of that label (the asan
# build preset builds unit-tests only, for `ctest -L unit`).
include(GoogleTest)

# The clone's folders reach the tests through one small generated object, so
# that a second clone recompiles only that object (ccache hits the rest).
configure_file(${CMAKE_CURRENT_LIST_DIR}/test_paths.cpp.in
  ${PROJECT_BINARY_DIR}/generated/test_paths.cpp @ONLY)
add_library(zendrik_test_paths STATIC ${PROJECT_BINARY_DIR}/generated/test_paths.cpp)
target_include_directories(zendrik_test_paths PUBLIC ${PROJECT_SOURCE_DIR}/tests)

function(zendrik_add_test name)
  cmake_parse_arguments(ZT "" "LABEL;TIMEOUT;PREFIX" "SOURCES;LIBS" ${ARGN})
  if(NOT ZT_LABEL MATCHES "^(unit|integration|e2e|fuzz)$")
    message(FATAL_ERROR "zendrik_add_test(${name}): LABEL must be unit, integration, e2e or fuzz")
  endif()
  if(NOT ZT_TIMEOUT)
    if(ZT_LABEL STREQUAL "unit")
      set(ZT_TIMEOUT 30)
    else()
      set(ZT_TIMEOUT 120)
    endif()
  endif()
  add_executable(${name} ${ZT_SOURCES})
  target_link_libraries(${name} PRIVATE ${ZT_LIBS} zendrik_test_paths
    GTest::gmock GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${ZT_PREFIX}"
    PROPERTIES LABELS ${ZT_LABEL} TIMEOUT ${ZT_TIMEOUT})
  if(NOT TARGET ${ZT_LABEL}-tests)
    add_custom_target(${ZT_LABEL}-tests)
  endif()
  add_dependencies(${ZT_LABEL}-tests ${name})
endfunction()

# zendrik_add_window_test(<name> SCRIPT <file.mjs> [TIMEOUT <seconds>]
#                         [ENVIRONMENT <VAR=value>...])
#
# One node:test script that drives the real main window: run under Xvfb
# and a session bus of its own, labelled e2e, holding the x_display lock so
# that two window tests never share a screen. The script finds the program
# in ZENDRIK_DESKTOP_BINARY; ENVIRONMENT adds variables after it.
function(zendrik_add_window_test name)
  cmake_parse_arguments(ZW "" "SCRIPT;TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT ZW_SCRIPT)
    message(FATAL_ERROR "zendrik_add_window_test(${name}): SCRIPT is required")
  endif()
  if(NOT ZW_TIMEOUT)
    set(ZW_TIMEOUT 300)
  endif()
  find_program(ZENDRIK_XVFB_RUN xvfb-run REQUIRED)
  find_program(ZENDRIK_DBUS_RUN_SESSION dbus-run-session REQUIRED)
  find_program(ZENDRIK_NODE node REQUIRED)
  add_test(NAME ${name}
    COMMAND ${ZENDRIK_XVFB_RUN} -a -s "-screen 0 1920x1080x24" ${ZENDRIK_DBUS_RUN_SESSION} --
      ${ZENDRIK_NODE} --test ${ZW_SCRIPT})
  set(environment "ZENDRIK_DESKTOP_BINARY=$<TARGET_FILE:zendrik-desktop>" ${ZW_ENVIRONMENT} "NO_AT_BRIDGE=1")
  set_tests_properties(${name} PROPERTIES
    LABELS e2e TIMEOUT ${ZW_TIMEOUT} RESOURCE_LOCK x_display
    ENVIRONMENT "${environment}")
endfunction()
