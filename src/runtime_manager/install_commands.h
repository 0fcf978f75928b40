// The update check and the one-step install-update, as commands.
#pragma once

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
}

namespace zendrik::runtime_manager {

inline constexpr std::string_view kInstallUpdateBusyText = "Установка runtime уже идёт";
inline constexpr std::string_view kCheckingManifestDetail = "проверяю manifest";

// runtime_manager_check_update (async): the update answer or the check's error.
[[nodiscard]] std::expected<boost::json::value, std::string> runtime_manager_check_update_command(
    AppHandle& app, RuntimeOptions payload);

// runtime_manager_install_update (async). Holds RUNTIME_INSTALL_BUSY ("Установка
// runtime уже идёт" when taken); install state "проверяю manifest"; the
// check; the release install; then the status (startAfterInstall false) or
// a start with fallback, running before or not. Answers {"release":
// {"binaryPath", "runtimeVersion", "updateAvailable": false}, "status"}.
// A failure m is stored as the last error, then as the install state
// {"error": m, "state": "error"} (one lock at a time), and answered.
[[nodiscard]] std::expected<boost::json::value, std::string> runtime_manager_install_update(
    AppHandle& app, std::shared_ptr<RuntimeState> state, RuntimeOptions payload);

void register_install_commands(CommandTable& table);

}  // namespace zendrik::runtime_manager
