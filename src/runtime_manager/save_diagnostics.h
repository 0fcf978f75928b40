// runtime_manager_save_diagnostics: the last report's archive, saved where
// the user chooses.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lib/app_context.h"
#include "runtime_manager/diagnostics_state.h"

namespace zendrik::runtime_manager {

inline constexpr std::string_view kSuggestedArchiveName = "kavorent-runtime-diagnostics.zip";

// Under DiagnosticsState::busy: asks for a path with the save dialog and
// writes the archive there atomically with mode 0600. {"saved": false} when
// the user cancels; choosing the archive itself saves nothing and answers true.
[[nodiscard]] std::expected<boost::json::value, std::string> runtime_manager_save_diagnostics(
    AppHandle& app, std::shared_ptr<DiagnosticsState> state, std::string id);

}  // namespace zendrik::runtime_manager
