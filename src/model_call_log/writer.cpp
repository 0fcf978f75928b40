/*
 * Appends model-call records to a log file: record_line checks and renders the record, then the
 * line is written while the state's lock is held.
 */
#include "model_call_log/writer.h"

#include <memory>

#include "platform/folders.h"
#include "platform/private_log.h"

namespace zendrik::model_call_log {

// Stores the function itself, so the folder is looked up when the source is called, not at
// construction.
LogState::LogState() : folder(&platform::shell_log_dir) {}

void register_states(StateRegistry& states) {
  states.manage(std::make_shared<LogState>());
}

std::filesystem::path log_file(const std::filesystem::path& folder) {
  return folder / kLogFileName;
}

[[nodiscard]] std::expected<void, std::string> write(LogState& state,
                                                     const std::filesystem::path& folder,
                                                     const boost::json::value& record) {
  // Every check runs before the lock and before any file is touched.
  auto line = record_line(record);
  if (!line) return std::unexpected(std::move(line.error()));
  // Added before the append, so record and line end go out in one call.
  line->push_back('\n');
  // The guard lives until return, so writers sharing this state take turns through the whole
  // append.
  auto guard = state.lock.lock();
  if (!guard) return std::unexpected(std::string(kUnavailableText));
  if (!platform::append_private_line(log_file(folder), *line, kRotateAboveBytes))
    return std::unexpected(std::string(kUnavailableText));
  return {};
}

}  // namespace zendrik::model_call_log
