// The exit routine: stops every child process and service the program
// started, in a fixed order, once, when the application exits (whatever mix
// of exit, restart and signals asks for it).
//
// The spine knows no feature: a step goes into a numbered slot, and the
// layer that fills the slots names them with an enum of its own (the
// composition root's ExitSlot). Steps run in slot order.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <type_traits>

#include "lib/app_context.h"

namespace zendrik {

// A step takes its own state's lock; when that lock is poisoned the step
// does nothing. A step that throws is skipped too: the next still runs.
using ExitStep = std::function<void(AppHandle&)>;

class ExitRoutine {
 public:
  // Installs the step of a slot; installing a slot twice is a programming
  // error (the process stops).
  void set_step(std::size_t slot, ExitStep step);
  template <class Slot>
  requires std::is_enum_v<Slot>
  void set_step(Slot slot, ExitStep step) {
    set_step(static_cast<std::size_t>(slot), std::move(step));
  }

  // Runs the installed steps one after another, in slot order, on the
  // calling thread. Runs at most once; a concurrent second caller waits
  // until the first is done.
  void run(AppHandle& app);

 private:
  std::map<std::size_t, ExitStep> steps_;
  std::once_flag once_;
};

// The shell's exit hook calls this on the exit event.
inline void shutdown_spawned_processes(ExitRoutine& routine, AppHandle& app) {
  routine.run(app);
}

}  // namespace zendrik
