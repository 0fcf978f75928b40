/*
 * Keeps the steps in a map ordered by slot number, so the order of installation does not affect
 * the order in which they run.
 */
#include "lib/setup_hook.h"

#include <cstdio>
#include <cstdlib>

namespace zendrik {

void SetupHook::set_step(std::size_t slot, SetupStep step, bool may_fail) {
  if (!steps_.emplace(slot, Entry{std::move(step), may_fail}).second) {
    std::fputs("zendrik-desktop: a setup step was installed twice\n", stderr);
    std::abort();
  }
}

[[nodiscard]] std::expected<void, std::string> SetupHook::run(AppHandle& app) const {
  for (const auto& [slot, entry] : steps_) {
    // Calling an empty std::function would throw std::bad_function_call.
    if (!entry.step) continue;
    auto outcome = entry.step(app);
    if (!outcome && !entry.may_fail) return outcome;
  }
  return {};
}

}  // namespace zendrik
