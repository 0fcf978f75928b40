// Installing the release an update answer describes: runtime and worker
// downloaded and verified, a new install record, the running runtime
// stopped, and the three files swapped in together.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lib/app_context.h"
#include "runtime_manager/options.h"
#include "runtime_manager/runtime_state.h"

namespace zendrik::runtime_manager {

inline constexpr std::string_view kArtifactUrlMissingText = "Runtime artifact URL is missing";
inline constexpr std::string_view kRuntimeNotStoppedText =
    "Runtime не остановился. Обновление не установлено.";
inline constexpr std::string_view kDownloadingDetail = "скачиваю runtime";
inline constexpr std::string_view kInstallingDetail = "устанавливаю runtime";

// The install of an update answer, in this order; the first failure ends it
// with its text:
//  1. "url" must be a string ("Runtime artifact URL is missing");
//  2. pair rule: a release without a string "workerUrl" is refused while a
//     worker is installed ("Релиз <version or ?> не содержит kavorent-worker, …");
//  3. "sha256" (and, with a worker, "workerSha256") must be 64 hexadecimal
//     digits ("Релиз … не содержит контрольной суммы SHA-256 для …"): an
//     unverified binary is never installed;
//  4. the managed folder is created; install state "скачиваю runtime";
//  5. runtime, then worker, downloaded to their ".download" names and
//     verified; the record (release form, autoFallback as given) written to
//     "runtime-version.download" and fsynced;
//  6. the runtime at the options' base URL stopped (stop_runtime_for_restart;
//     "Runtime не остановился. Обновление не установлено.");
//  7. the last error emptied; install state "устанавливаю runtime";
//  8. [runtime, worker if any, record] swapped; install state cleared.
// It never starts the runtime. Blocking for the whole downloads.
[[nodiscard]] std::expected<void, std::string> install_runtime_release(
    EventSink& events, RuntimeState& state, const RuntimeOptions& options,
    const boost::json::value& check, const std::optional<boost::json::value>& auto_fallback);

}  // namespace zendrik::runtime_manager
