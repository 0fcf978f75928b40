// The commands that start, stop and restart the runtime, the start with
// variant fallback behind them, and the runtime's step of the exit routine.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lib/app_context.h"
#include "runtime_manager/options.h"
#include "runtime_manager/runtime_state.h"

namespace zendrik {
class CommandTable;
}  // namespace zendrik

namespace zendrik::runtime_manager {

inline constexpr std::string_view kInstallBusyText = "Установка или запуск runtime уже идёт";
inline constexpr std::string_view kStopNotConfirmedText =
    "Не удалось подтвердить остановку runtime: порт занят или процесс не отвечает. Другие "
    "процессы принудительно не завершались.";
inline constexpr std::string_view kRestartStopFailedText =
    "Runtime не остановился или порт занят неотвечающим процессом. Второй процесс не запущен.";

// How long the start's first look for a running runtime waits.
inline constexpr std::chrono::milliseconds kFallbackSystemTimeout{900};

// The one start operation of the commands. For now: the blocked-start check
// (a local base where nothing answers as the runtime and the port is not
// free answers the status with the reason stored), then start_runtime_once,
// whose answer it passes on. The callers hold RUNTIME_INSTALL_BUSY.
[[nodiscard]] std::expected<boost::json::value, std::string> start_runtime_with_fallback(
    AppHandle& app, RuntimeState& state, const RuntimeOptions& options);

// The commands (async: their bodies run on the blocking pool). Each takes
// RUNTIME_INSTALL_BUSY for its whole run and answers "Установка или запуск
// runtime уже идёт" when another runtime command holds it.
[[nodiscard]] std::expected<boost::json::value, std::string> runtime_manager_start(
    AppHandle& app, RuntimeOptions payload, std::shared_ptr<RuntimeState> state);
// Clears the install state, stops the runtime (stop_runtime_for_restart),
// stores "" or the not-confirmed text and answers the status in either case.
[[nodiscard]] std::expected<boost::json::value, std::string> runtime_manager_stop(
    AppHandle& app, RuntimeOptions payload, std::shared_ptr<RuntimeState> state);
// Stops, then starts with fallback; a stop that is not confirmed stores the
// restart text and answers the status without starting anything.
[[nodiscard]] std::expected<boost::json::value, std::string> runtime_manager_restart(
    AppHandle& app, RuntimeOptions payload, std::shared_ptr<RuntimeState> state);

void register_control_commands(CommandTable& table);

// The runtime's exit step (after the kernel's and the lab's): with the child slot's lock held, the
// runtime child (if any) is taken out and its process tree stopped. A poisoned slot skips the step.
void runtime_exit_step(AppHandle& app);

}  // namespace zendrik::runtime_manager
