// The setup hook: desktop integration prepared once the event loop is
// ready, in a fixed order. The registration of URL schemes may fail without
// consequence; any other failing step ends the hook, and start-up, with its
// text (the program does not run without its tray).
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "lib/app_context.h"

namespace zendrik {

enum class SetupSlot : std::size_t {
  DockIcon,
  DeepLinkSubscription,
  SchemeRegistration,
  Tray,
  Watchdog,
  Count,
};

using SetupStep = std::function<std::expected<void, std::string>(AppHandle&)>;

class SetupHook {
 public:
  void set_step(SetupSlot slot, SetupStep step);
  std::expected<void, std::string> run(AppHandle& app) const;

 private:
  std::array<SetupStep, static_cast<std::size_t>(SetupSlot::Count)> steps_;
};

}  // namespace zendrik
