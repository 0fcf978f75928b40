# What a test costs: every test tells CTest how much processor time it
# takes while it runs, in its PROCESSORS property counted in half cores, and
# scripts/test runs `ctest -j <twice the cores>`. So CTest keeps about as many
# cores busy as there are, whatever mix of tests runs at once: a test that
# computes all the time takes 2 (a whole core, the default of the test
# programs below), a window test that mostly waits for its page takes 1, a
# shard of the page suite with two browsers takes 4. A test that starts a
# group of processes says what they take together.
set(ZENDRIK_TEST_SLOTS_PER_CORE 2)

# zendrik_add_test(<name> LABEL <unit|integration|e2e> [TIMEOUT <seconds>]
#                  [PREFIX <text>] [FILTER <gtest filter>]
#                  SOURCES <files...> [LIBS <targets...>])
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
# FILTER leaves cases out of the discovery (for example "-Suite.LongCase"),
# for a case that is added apart with a COST of its own: a case that waits
# out a long limit should start early, not end the run.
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
  cmake_parse_arguments(ZT "" "LABEL;TIMEOUT;PREFIX;FILTER" "SOURCES;LIBS" ${ARGN})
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
  set(filter)
  if(ZT_FILTER)
    set(filter TEST_FILTER "${ZT_FILTER}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${ZT_PREFIX}"
    ${filter}
    PROPERTIES LABELS ${ZT_LABEL} TIMEOUT ${ZT_TIMEOUT} PROCESSORS ${ZENDRIK_TEST_SLOTS_PER_CORE})
  if(NOT TARGET ${ZT_LABEL}-tests)
    add_custom_target(${ZT_LABEL}-tests)
  endif()
  add_dependencies(${ZT_LABEL}-tests ${name})
endfunction()

# zendrik_add_window_test(<name> (SCRIPT <file.mjs> | COMMAND <program> [args...])
#                         [SCREEN <width>x<height>] [NO_BUS] [LABEL <e2e|integration>]
#                         [TIMEOUT <seconds>] [PROCESSORS <half cores>] [COST <n>]
#                         [AS_TEST_ACCOUNT] [ENVIRONMENT <VAR=value>...])
#
# A test that needs an X display: a node:test SCRIPT (or any COMMAND) run
# under an Xvfb and a session bus of its own (tests/support/with-display.sh;
# NO_BUS leaves the bus out). Xvfb picks its own free display number, so
# window tests run side by side; PROCESSORS (1 half core unless told) is
# what one costs. COST (200 unless told; the page suite's shards have 1000)
# puts the long ones early, so they do not end the run alone. AS_TEST_ACCOUNT
# runs all of it as the unprivileged test account when the tests run as root
# (tests/support/as-test-account.sh), for what refuses root, such as the
# command sandbox. Scripts find the program in ZENDRIK_DESKTOP_BINARY;
# ENVIRONMENT adds variables after it.
function(zendrik_add_window_test name)
  cmake_parse_arguments(ZW "NO_BUS;AS_TEST_ACCOUNT" "SCRIPT;TIMEOUT;SCREEN;LABEL;PROCESSORS;COST"
    "COMMAND;ENVIRONMENT" ${ARGN})
  if(NOT ZW_SCRIPT AND NOT ZW_COMMAND)
    message(FATAL_ERROR "zendrik_add_window_test(${name}): SCRIPT or COMMAND is required")
  endif()
  if(NOT ZW_TIMEOUT)
    set(ZW_TIMEOUT 300)
  endif()
  if(NOT ZW_SCREEN)
    set(ZW_SCREEN 1920x1080)
  endif()
  if(NOT ZW_LABEL)
    set(ZW_LABEL e2e)
  endif()
  if(NOT ZW_PROCESSORS)
    set(ZW_PROCESSORS 1)
  endif()
  if(NOT ZW_COST)
    set(ZW_COST 200)
  endif()
  find_program(ZENDRIK_XVFB Xvfb REQUIRED)
  find_program(ZENDRIK_DBUS_RUN_SESSION dbus-run-session REQUIRED)
  find_program(ZENDRIK_NODE node REQUIRED)
  set(run ${PROJECT_SOURCE_DIR}/tests/support/with-display.sh --screen ${ZW_SCREEN}x24)
  if(ZW_NO_BUS)
    list(APPEND run --no-bus)
  endif()
  list(APPEND run --)
  if(ZW_AS_TEST_ACCOUNT)
    list(PREPEND run ${PROJECT_SOURCE_DIR}/tests/support/as-test-account.sh)
  endif()
  if(ZW_SCRIPT)
    list(APPEND run ${ZENDRIK_NODE} --test ${ZW_SCRIPT})
  else()
    list(APPEND run ${ZW_COMMAND})
  endif()
  add_test(NAME ${name} COMMAND ${run})
  set(environment "ZENDRIK_DESKTOP_BINARY=$<TARGET_FILE:zendrik-desktop>" ${ZW_ENVIRONMENT} "NO_AT_BRIDGE=1")
  set_tests_properties(${name} PROPERTIES
    LABELS ${ZW_LABEL} TIMEOUT ${ZW_TIMEOUT} PROCESSORS ${ZW_PROCESSORS} COST ${ZW_COST}
    ENVIRONMENT "${environment}")
endfunction()
