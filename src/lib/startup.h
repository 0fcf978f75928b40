// The pieces of start-up that do not need a window: the state registry, the
// command table and the exit routine, built the same way by the program, the
// headless invoke tool and the tests.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "lib/command_table.h"
#include "lib/exit_routine.h"
#include "lib/setup_hook.h"
#include "lib/state_registry.h"

namespace zendrik {

struct AppCore {
  StateRegistry states;
  std::unique_ptr<CommandTable> commands;
  ExitRoutine exit_routine;
  SetupHook setup_hook;
};

// What the areas contribute; the program passes the full list (areas.h),
// tests pass their own.
struct AreaHooks {
  std::function<void(StateRegistry&)> register_states;
  std::function<void(CommandTable&)> register_commands;
  std::function<void(ExitRoutine&)> register_exit_steps;
};

// Parses the catalogue text, lets the areas bind their functions and
// freezes the table. Fails with the first parse error or with every
// registration error, one per line.
[[nodiscard]] std::expected<std::unique_ptr<CommandTable>, std::string> build_command_table(
    std::string_view catalogue_text, const std::function<void(CommandTable&)>& register_commands);

// Runs `build` on a new thread with an 8 MiB stack and waits for it. A thread
// that cannot be started stops the process.
void run_on_context_thread(const std::function<void()>& build);

// The context step of start-up: builds the command table on the context
// thread. On failure it writes one line to standard error and ends the
// process with status 101.
void build_context(AppCore& core, std::string_view catalogue_text, const AreaHooks& areas);

// Registers the states, builds the context and freezes the registry.
void start_core(AppCore& core, std::string_view catalogue_text, const AreaHooks& areas);

}  // namespace zendrik
