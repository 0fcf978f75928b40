/*
 * Answers the two run report commands: one gathers a run's relay lines, model-call lines and saved
 * report into one JSON object, the other publishes a report once. Each function admits the caller
 * before it touches a log or the reports folder, and a run id is checked before it becomes part of
 * a file name. The logs are read without a lock, while access to the reports folder happens under
 * the lock in ReportsState. A save holds that lock from preparing the folder until the text is
 * published.
 */
#include "run_reports/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <boost/json/object.hpp>

#include "agent_kernel/gate.h"
#include "lib/command_table.h"
#include "platform/private_log.h"
#include "platform/text.h"
#include "relay_proxy/log_file.h"
#include "run_reports/log_lines.h"
#include "run_reports/saved_report.h"

namespace zendrik::run_reports {

namespace json = boost::json;

namespace {

constexpr std::string_view kInvalidRunId = "Invalid run id";
constexpr std::string_view kNoLogFolder = "Log directory unavailable";

std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Creates the reports folder (0700) and checks that it is a real folder of
// ours, then resets its permissions to 0700.
[[nodiscard]] std::expected<void, std::string> prepare_reports(
    const std::filesystem::path& logs, const std::filesystem::path& reports) {
  // The log folder also holds the private logs: made 0700 as their writers make it.
  if (!platform::make_private_folder(logs)) return refuse(kStorageUnavailable);
  // EEXIST is the usual case after the first save. It is also what mkdir answers when a plain file
  // or a link has the name, so the checks below still have to run.
  if (::mkdir(reports.c_str(), 0700) != 0 && errno != EEXIST) return refuse(kStorageUnavailable);
  struct stat info {};
  // lstat looks at the name itself, so a symbolic link fails the S_ISDIR test even when it points
  // to a folder. This must come before chmod, which follows links.
  if (::lstat(reports.c_str(), &info) != 0) return refuse(kStorageUnavailable);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return refuse(kInvalidDirectory);
  // The mode given to mkdir has no effect on a folder that already exists.
  if (::chmod(reports.c_str(), 0700) != 0) return refuse(kStorageUnavailable);
  return {};
}

}  // namespace

void register_states(StateRegistry& states) {
  states.manage(std::make_shared<ReportsState>());
}

bool valid_run_id(std::string_view run_id) {
  // The id goes into a file name, so leaving out "/" and "." keeps the path inside the reports
  // folder: "run_1-a" passes, "../x" does not.
  return !run_id.empty() && run_id.size() <= 64 && std::ranges::all_of(run_id, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

[[nodiscard]] std::expected<json::value, std::string> diagnostics_report_logs(
    const Caller& caller, ReportsState& reports, model_call_log::LogState& log,
    const std::string& run_id, std::optional<std::uint64_t> since_ms,
    std::optional<std::uint64_t> until_ms) {
  if (auto admitted = agent_kernel::authorize(caller); !admitted)
    return std::unexpected(admitted.error());
  if (!valid_run_id(run_id)) return refuse(kInvalidRunId);
  const std::optional<std::filesystem::path> folder = log.folder();
  if (!folder) return refuse(kNoLogFolder);

  std::string steps = select_from_log(model_call_log::log_file(*folder), step_lines(run_id));
  std::string relay =
      select_from_log(relay_proxy::log_path(), relay_lines(run_id, since_ms, until_ms));

  std::expected<std::optional<std::string>, std::string> stored;
  {
    // The block ends the lock as soon as the report is read. A missing folder or file gives an
    // empty optional, which becomes null below, while an unreadable or invalid report fails the
    // whole command.
    auto guard = reports.report_lock.lock();
    if (!guard) return refuse(kStorageUnavailable);
    stored = read_report(report_path(*folder / "reports", run_id));
  }
  if (!stored) return std::unexpected(std::move(stored.error()));

  json::object result;
  // Taken before the move on the next line, which leaves the string's content unspecified.
  const bool correlated = !relay.empty();
  result["relay"] = std::move(relay);
  result["relayCorrelation"] = correlated ? "run_id" : "unavailable";
  result["steps"] = std::move(steps);
  if (*stored) {
    result["storedReport"] = json::object{{"text", **stored}};
  } else {
    result["storedReport"] = nullptr;
  }
  return result;
}

[[nodiscard]] std::expected<std::string, std::string> diagnostics_save_report(
    const Caller& caller, ReportsState& reports, model_call_log::LogState& log,
    const std::string& run_id, const std::string& subject, const std::string& body) {
  if (auto admitted = agent_kernel::authorize(caller); !admitted)
    return std::unexpected(admitted.error());
  const std::optional<std::filesystem::path> folder = log.folder();
  if (!folder) return refuse(kNoLogFolder);
  const std::string text = subject + "\n\n" + body;
  if (!valid_run_id(run_id)) return refuse(kInvalidRunId);
  // The two line feeds count too, so subject and body together may hold at most 65534 bytes.
  if (text.size() > kMaxReportBytes) return refuse("Report too large");

  // Held to the end of the function, so that reading, comparing and publishing are one step for
  // other callers in this process. A file that appears from elsewhere is caught in save_into.
  auto guard = reports.report_lock.lock();
  if (!guard) return refuse(kStorageUnavailable);
  const std::filesystem::path folder_of_reports = *folder / "reports";
  if (auto ready = prepare_reports(*folder, folder_of_reports); !ready)
    return std::unexpected(std::move(ready.error()));
  const std::filesystem::path path = report_path(folder_of_reports, run_id);
  auto saved = read_report(path);
  if (!saved) return std::unexpected(std::move(saved.error()));
  // An equal text passes here, skips the publishing below and goes straight to the path.
  if (*saved && **saved != text) return refuse(kDifferentReport);
  if (!*saved) {
    if (auto published = save_into(folder_of_reports, run_id, text); !published)
      return std::unexpected(std::move(published.error()));
  }
  return platform::lossy_utf8(path.string());
}

void register_commands(CommandTable& table) {
  table.async("diagnostics_report_logs",
              [](AppHandle&, const Caller& caller, std::string run_id,
                 std::optional<std::uint64_t> since_ms, std::optional<std::uint64_t> until_ms,
                 const std::shared_ptr<ReportsState>& reports,
                 const std::shared_ptr<model_call_log::LogState>& log) {
                return diagnostics_report_logs(caller, *reports, *log, run_id, since_ms, until_ms);
              });
  table.async("diagnostics_save_report",
              [](AppHandle&, const Caller& caller, std::string run_id, std::string subject,
                 std::string body, const std::shared_ptr<ReportsState>& reports,
                 const std::shared_ptr<model_call_log::LogState>& log) {
                return diagnostics_save_report(caller, *reports, *log, run_id, subject, body);
              });
}

}  // namespace zendrik::run_reports
