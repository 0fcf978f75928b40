// The setup hook: desktop integration prepared once the event loop is
// ready, in a fixed order. A step may be marked as one that may fail
// without consequence (the registration of URL schemes); any other failing
// step ends the hook, and start-up, with its text (the program does not run
// without its tray).
//
// The spine knows no feature: steps go into numbered slots that the layer
// filling them names with an enum of its own (the shell's SetupSlot), next
// to a `setup_step_may_fail(slot)` function that says which may fail.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <type_traits>

#include "lib/app_context.h"

namespace zendrik {

using SetupStep = std::function<std::expected<void, std::string>(AppHandle&)>;

class SetupHook {
 public:
  // Installs the step of a slot; installing a slot twice is a programming
  // error (the process stops).
  void set_step(std::size_t slot, SetupStep step, bool may_fail);
  template <class Slot>
  requires std::is_enum_v<Slot>
  void set_step(Slot slot, SetupStep step) {
    set_step(static_cast<std::size_t>(slot), std::move(step), setup_step_may_fail(slot));
  }

  // Runs the steps in slot order; the first failure of a step that may not
  // fail ends the run with its text.
  [[nodiscard]] std::expected<void, std::string> run(AppHandle& app) const;

 private:
  struct Entry {
    SetupStep step;
    bool may_fail = false;
  };
  std::map<std::size_t, Entry> steps_;
};

}  // namespace zendrik
