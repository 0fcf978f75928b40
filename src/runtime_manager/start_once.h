// One attempt to bring the local runtime up (start_runtime_once), and the
// command line and environment it starts the runtime with.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "platform/process.h"
#include "runtime_manager/options.h"
#include "runtime_manager/runtime_state.h"

namespace zendrik::runtime_manager {

inline constexpr std::string_view kNoRuntimeBinaryText =
    "Бинарник kavorent-runtime не найден. Установите runtime через обновление.";
inline constexpr std::string_view kPairUnverifiedText =
    "Не удалось проверить пару host/worker. Переустановите runtime целиком.";
inline constexpr std::string_view kOtherBuildBusyText =
    "Запущена другая сборка runtime, но она занята. Перезапустите runtime после завершения "
    "текущей задачи.";
// {} is the models folder the running runtime reports ("" when none).
inline constexpr std::string_view kOtherBuildNotStoppedTemplate =
    "Запущенный runtime использует другую сборку, CPU/GPU-вариант или папку моделей ({}) и не "
    "остановился. Остановите его и запустите снова.";
inline constexpr std::string_view kNotReadyText =
    "Runtime запущен, но не ответил на /api/system за 15 секунд.";

// The first look at a runtime already on the port, and the readiness wait:
// at most 30 tries of (one request, one child check, one pause).
inline constexpr std::chrono::milliseconds kStartSystemTimeout{1200};
inline constexpr std::chrono::milliseconds kReadySystemTimeout{900};
inline constexpr int kReadyTries = 30;
inline constexpr std::chrono::milliseconds kReadyPause{500};
// How long a start that saw the runtime end waits for the rest of its
// output to reach the log.
inline constexpr std::chrono::seconds kLogDrainWait{2};

// The origins the runtime admits when it is not exposed to the network: the
// development servers, then the shell's app:// origin and the two origins
// of the host "app.localhost".
inline constexpr std::string_view kRuntimeOrigins =
    "http://localhost:3000,http://localhost:3002,http://localhost:5173,http://127.0.0.1:5173,"
    "app://localhost,http://app.localhost,https://app.localhost";

// What the runtime is started with.
struct RuntimeLaunch {
  std::filesystem::path binary;
  std::filesystem::path worker;
  std::string base_url;  // normalised
  std::filesystem::path models_dir;
};

// The runtime's command: platform::command of the binary, then the 14
// variables (KAVORENT_WORKER_BINARY … GOTRACEBACK) in their order on top of
// the inherited environment; no arguments; the binary's folder as working
// folder; stdin /dev/null; stdout and stderr pipes; its own process group.
platform::Command runtime_command(const RuntimeLaunch& launch, const RuntimeOptions& options);

// True when a /api/system answer shows a runtime at work: "engine_state" is
// "generating", "embedding", "unloading" or "loading", or "queue_depth" is
// a JSON integer above 0 (2.5, 3.0 and -1 are not).
bool runtime_system_busy(const boost::json::value& system);

// One start attempt; answers the status (runtime_status_impl) at its end,
// with the outcome in the error text. Errors: a folder or the log file that
// cannot be made (the system's text), and a poisoned lock. Blocking for up
// to about 30 s: call it on the blocking pool.
[[nodiscard]] std::expected<boost::json::value, std::string> start_runtime_once(
    RuntimeState& state, const RuntimeOptions& options);

}  // namespace zendrik::runtime_manager
