// The runtime status object, and the check that keeps a start from creating
// a second runtime process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "runtime_manager/options.h"
#include "runtime_manager/port_probe.h"
#include "runtime_manager/runtime_state.h"

namespace zendrik::runtime_manager {

inline constexpr std::string_view kAliveText =
    "Runtime уже запущен или запускается, но API пока не отвечает. Второй процесс не запущен.";
inline constexpr std::string_view kPortUnknownText =
    "Не удалось подтвердить, что порт runtime свободен. Запуск отложен, чтобы не создавать "
    "второй процесс.";
inline constexpr std::string_view kPortOccupiedText =
    "Порт runtime занят, но /api/system не отвечает или не принадлежит Kavorent. Второй процесс "
    "не запущен. Остановите прежний процесс перед повторным запуском.";

// The block message for a port state (none for vacant), with the base URL:
// "<message> Адрес: <base>.".
std::optional<std::string> port_block_message(LocalPortState port, std::string_view base);

// The install record's automatic fall-back object, when `compute` is absent
// or exactly "auto" and the record beside the managed runtime has variant
// "cpu" and autoFallback.fromVariant "vulkan"; null otherwise. No checksum
// is compared here.
boost::json::value compute_fallback(const RuntimeOptions& options);

// The status object: exactly thirteen members, inserted in byte order of
// their keys (binaryFound, binaryPath, computeFallback, dataDir, detail,
// endpointState, error, logPath, managed, modelsDir, pid, state, system).
// Waits up to 2.2 s for /api/system, then probes the port only when there
// is no answer and the base is local. The composed port message is shown,
// never stored. Poisoned locks read as empty. Blocking: run it on the
// blocking pool.
boost::json::value runtime_status_impl(RuntimeState& state, const RuntimeOptions& options);

// True when a start must not create a process: the own child lives, or the
// port is occupied or cannot be shown to be free (probed in every case).
// Stores "<message> Адрес: <base>." as the error text when it answers true.
bool runtime_start_blocked(RuntimeState& state, std::string_view base_url);

}  // namespace zendrik::runtime_manager
