# Precompiled headers shared by every C++ target.
#
# Even in unity batches, parsing the outside libraries' headers (the
# standard library, Boost.JSON, fmt, GoogleTest) is about a third of a
# translation unit. Two small host targets compile those headers once per
# build: zendrik_pch_product for the product, the stand-ins and the
# benchmarks, zendrik_pch_tests (the same and GoogleTest/GoogleMock) for the
# programs that link GoogleTest; every other C++ target reuses one of them
# (target_precompile_headers REUSE_FROM). Only outside headers go in, so
# editing the project's own headers never rebuilds a precompiled header.
#
# GCC uses a precompiled header only where every macro defined when it was
# made is defined the same way, so the definitions and -pthread that the
# outside libraries' imported targets bring are given to every target of
# the build alike: a target that links none of them is not changed by them.
#
# ccache caches such compiles with sloppiness "pch_defines,time_macros"
# (scripts/lib.sh and the build presets set CCACHE_SLOPPINESS). A source
# that cannot take the shared header sets SKIP_PRECOMPILE_HEADERS (and
# SKIP_UNITY_BUILD_INCLUSION, as its batch would bring the header back).
# ZENDRIK_PCH=OFF builds without them.
option(ZENDRIK_PCH "Share precompiled headers of the outside libraries among the targets" ON)

set(ZENDRIK_PCH_PRODUCT_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <expected> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
  <string_view> <system_error> <thread> <unordered_map> <utility> <vector>
  <boost/json/object.hpp> <boost/json/value.hpp> <fmt/format.h>)
set(ZENDRIK_PCH_TEST_HEADERS ${ZENDRIK_PCH_PRODUCT_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

if(ZENDRIK_PCH)
  add_compile_definitions(BOOST_CONTAINER_DYN_LINK BOOST_CONTAINER_NO_LIB BOOST_JSON_DYN_LINK
    BOOST_JSON_NO_LIB BOOST_URL_DYN_LINK BOOST_URL_NO_LIB FMT_SHARED GTEST_HAS_PTHREAD=1)
  add_compile_options(-pthread)
  # A precompiled header a target cannot use shows as a warning (never an
  # error): the target then compiles the headers itself, slower but right.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch> $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=invalid-pch>)
endif()

# The build-system targets of `dir` and of every folder below it.
function(zendrik_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder ${folders})
    zendrik_targets_below(${folder} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once, after every target exists.
function(zendrik_share_precompiled_headers)
  if(NOT ZENDRIK_PCH)
    return()
  endif()
  set(host_source ${PROJECT_BINARY_DIR}/generated/pch_host.cpp)
  file(CONFIGURE OUTPUT ${host_source} CONTENT "// Host of the shared precompiled headers.\n")
  add_library(zendrik_pch_product STATIC ${host_source})
  target_precompile_headers(zendrik_pch_product PRIVATE ${ZENDRIK_PCH_PRODUCT_HEADERS})
  target_link_libraries(zendrik_pch_product PRIVATE fmt::fmt Boost::json)
  if(TARGET GTest::gtest)
    add_library(zendrik_pch_tests STATIC ${host_source})
    target_precompile_headers(zendrik_pch_tests PRIVATE ${ZENDRIK_PCH_TEST_HEADERS})
    target_link_libraries(zendrik_pch_tests PRIVATE fmt::fmt Boost::json GTest::gmock)
  endif()

  zendrik_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    if(target MATCHES "^zendrik_pch_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    if(NOT sources)
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(TARGET zendrik_pch_tests AND links MATCHES "GTest::")
      target_precompile_headers(${target} REUSE_FROM zendrik_pch_tests)
    else()
      target_precompile_headers(${target} REUSE_FROM zendrik_pch_product)
    endif()
  endforeach()
endfunction()
