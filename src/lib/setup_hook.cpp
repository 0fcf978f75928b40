#include "lib/setup_hook.h"

#include <cstdio>
#include <cstdlib>

namespace zendrik {

void SetupHook::set_step(SetupSlot slot, SetupStep step) {
  auto& place = steps_.at(static_cast<std::size_t>(slot));
  if (place) {
    std::fputs("zendrik-desktop: a setup step was installed twice\n", stderr);
    std::abort();
  }
  place = std::move(step);
}

std::expected<void, std::string> SetupHook::run(AppHandle& app) const {
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    if (!steps_[i]) continue;
    auto outcome = steps_[i](app);
    if (!outcome && static_cast<SetupSlot>(i) != SetupSlot::SchemeRegistration) return outcome;
  }
  return {};
}

}  // namespace zendrik
