// The steps of the setup hook the shell fills, in the order they run.
#pragma once

#include <cstddef>

namespace zendrik {

enum class SetupSlot : std::size_t {
  DockIcon,
  DeepLinkSubscription,
  SchemeRegistration,
  Tray,
  Watchdog,
  Count,
};

// Only the registration of URL schemes may fail without consequence: the
// program runs without it, but not without its tray.
constexpr bool setup_step_may_fail(SetupSlot slot) {
  return slot == SetupSlot::SchemeRegistration;
}

}  // namespace zendrik
