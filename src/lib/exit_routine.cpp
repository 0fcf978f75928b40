#include "lib/exit_routine.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace zendrik {

void ExitRoutine::set_step(ExitSlot slot, ExitStep step) {
  auto& place = steps_.at(static_cast<std::size_t>(slot));
  if (place) {
    std::fputs("zendrik-desktop: an exit step was installed twice\n", stderr);
    std::abort();
  }
  place = std::move(step);
}

void ExitRoutine::run(AppHandle& app) {
  std::call_once(once_, [&] {
    for (auto& step : steps_) {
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
