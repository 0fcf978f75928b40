// Linked into every C++ benchmark: a figure from an unoptimised build says
// nothing about the product, so such a build refuses to run before main.
// CTest's smoke runs of a development build set ZENDRIK_BENCH_SMOKE=1: they
// check that the program works and judge no figure.
#include <errno.h>  // program_invocation_short_name

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/figures.h"

namespace {

[[gnu::constructor]] void refuse_unoptimised_build() {
  if (zendrik::bench::kOptimised) return;
  const char* smoke = std::getenv("ZENDRIK_BENCH_SMOKE");
  if (smoke != nullptr && std::strcmp(smoke, "1") == 0) {
    std::fprintf(stderr,
                 "smoke run of an unoptimised build (%s): the figures below are not judged\n",
                 ZENDRIK_BENCH_BUILD_TYPE);
    return;
  }
  std::fprintf(stderr,
               "%s: built without optimisation (build type %s); benchmark figures come only "
               "from an optimised build: cmake --preset bench && cmake --build --preset bench "
               "(or scripts/bench)\n",
               program_invocation_short_name, ZENDRIK_BENCH_BUILD_TYPE);
  std::exit(2);
}

}  // namespace
