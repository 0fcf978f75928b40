// The run report commands: a run's evidence for its problem report, and the
// one-time save of that report. Both admit only the main local web view.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/value.hpp>

#include "lib/app_context.h"
#include "lib/guarded.h"
#include "lib/state_registry.h"
#include "model_call_log/writer.h"

namespace zendrik {
class CommandTable;
}

namespace zendrik::run_reports {

// The reports' process-wide state: the lock held by every access to the
// reports folder.
struct ReportsState {
  static constexpr std::string_view kStateName = "RunReportsState";
  Guarded<std::monostate> report_lock;
};

void register_states(StateRegistry& states);
void register_commands(CommandTable& table);

// Whether `run_id` is 1 to 64 ASCII letters, digits, "-" or "_".
bool valid_run_id(std::string_view run_id);

// {"relay":…,"relayCorrelation":…,"steps":…,"storedReport":…} for the run:
// its relay lines within [since_ms, until_ms], its model-call record lines,
// and its saved report ({"text":…} or null). Checks the caller, the run id,
// then the log folder. Creates and changes nothing.
[[nodiscard]] std::expected<boost::json::value, std::string> diagnostics_report_logs(
    const Caller& caller, ReportsState& reports, model_call_log::LogState& log,
    const std::string& run_id, std::optional<std::uint64_t> since_ms,
    std::optional<std::uint64_t> until_ms);

// Saves subject + "\n\n" + body as the run's report in the private reports
// folder and answers its path; the same text saved again answers the same
// path, a different one is refused. Checks the caller, the log folder, then
// the run id and the size.
[[nodiscard]] std::expected<std::string, std::string> diagnostics_save_report(
    const Caller& caller, ReportsState& reports, model_call_log::LogState& log,
    const std::string& run_id, const std::string& subject, const std::string& body);

}  // namespace zendrik::run_reports
