/*
 * Keeps exit steps in a map ordered by slot and runs them under a once flag, reporting failures to
 * stderr.
 */
#include "lib/exit_routine.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace zendrik {

void ExitRoutine::set_step(std::size_t slot, ExitStep step) {
  if (!steps_.emplace(slot, std::move(step)).second) {
    std::fputs("zendrik-desktop: an exit step was installed twice\n", stderr);
    std::abort();
  }
}

void ExitRoutine::run(AppHandle& app) {
  // No exception may leave this lambda: call_once would then count the run as not done and let a
  // later call repeat the steps.
  std::call_once(once_, [&] {
    for (auto& [slot, step] : steps_) {
      if (!step) continue;
      try {
        step(app);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "zendrik-desktop: an exit step failed: %s\n", e.what());
      } catch (...) {
        std::fputs("zendrik-desktop: an exit step failed\n", stderr);
      }
    }
  });
}

}  // namespace zendrik
