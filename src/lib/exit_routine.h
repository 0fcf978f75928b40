// The exit routine: stops every child process and service the program
// started, in a fixed order, once, when the application exits (whatever mix
// of exit, restart and signals asks for it).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>

#include "lib/app_context.h"

namespace zendrik {

// The steps in the order they run. Each area installs its own step.
enum class ExitSlot : std::size_t {
  Kernel,
  Lab,
  RuntimeTree,
  DesignMcp,
  DesignEditor,
  KeepAwake,
  LocalMcp,
  Mcp,
  Codex,
  Workbench,
  TestRunner,
  Count,
};

// A step takes its own state's lock; when that lock is poisoned the step
// does nothing. A step that throws is skipped too: the next still runs.
using ExitStep = std::function<void(AppHandle&)>;

class ExitRoutine {
 public:
  // Installs the step of a slot; installing a slot twice is a programming
  // error (the process stops).
  void set_step(ExitSlot slot, ExitStep step);

  // Runs the installed steps one after another on the calling thread. Runs
  // at most once; a concurrent second caller waits until the first is done.
  void run(AppHandle& app);

 private:
  std::array<ExitStep, static_cast<std::size_t>(ExitSlot::Count)> steps_;
  std::once_flag once_;
};

// The shell's exit hook calls this on the exit event.
inline void shutdown_spawned_processes(ExitRoutine& routine, AppHandle& app) {
  routine.run(app);
}

}  // namespace zendrik
