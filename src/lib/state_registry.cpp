/*
 * Reports a registry failure with the type's name on stderr, then aborts the process.
 */
#include "lib/state_registry.h"

#include <cstdio>
#include <cstdlib>

namespace zendrik {

void registry_fatal(const char* what, const char* type_name) {
  std::fprintf(stderr, "zendrik-desktop: state registry: %s (%s)\n", what, type_name);
  std::abort();
}

}  // namespace zendrik
