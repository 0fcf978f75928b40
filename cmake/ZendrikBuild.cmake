# How every preset compiles and links: unity builds and the linker.

# Unity builds. CMake compiles the sources of each target in batches of
# ZENDRIK_UNITY_BATCH files, each batch one translation unit, so the headers
# that nearly every source includes (the standard library, fmt, Boost.JSON,
# GoogleTest, the spine's command table: most of the time of a translation
# unit) are parsed once per batch instead of once per file. An edit
# recompiles the whole batch; ZENDRIK_UNITY=OFF compiles file by file.
#
# The files of a batch share one translation unit, so a name that a source
# file defines for itself (in an anonymous namespace, or static) must not be
# defined again by another source of the same target: a helper that two
# files need goes in a header. A file that cannot share a translation unit
# (it defines macros for itself, say) is left out of the batches with the
# source property SKIP_UNITY_BUILD_INCLUSION.
option(ZENDRIK_UNITY "Compile each target's sources in batches (unity build)" ON)
set(ZENDRIK_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")
if(ZENDRIK_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ZENDRIK_UNITY_BATCH})
endif()

# mold links the app, the test programs and the benchmarks several times
# faster than the default linker. Without mold (or with ZENDRIK_MOLD=OFF)
# the compiler's default linker is used.
option(ZENDRIK_MOLD "Link with mold when the compiler can use it" ON)
if(ZENDRIK_MOLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold ZENDRIK_HAVE_MOLD)
  if(ZENDRIK_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()
