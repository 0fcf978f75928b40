// The model-call record log: the interface's records of model-call attempts,
// each checked against a closed schema and appended as one compact JSON line
// in a fixed key order to "agent-model-steps.log", with one older generation
// "agent-model-steps.log.1".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/value.hpp>

#include "lib/guarded.h"
#include "lib/state_registry.h"

namespace zendrik::model_call_log {

inline constexpr std::string_view kInvalidText = "Invalid model diagnostics";
inline constexpr std::string_view kUnavailableText = "Model diagnostics unavailable";
inline constexpr std::string_view kLogFileName = "agent-model-steps.log";
// Longest compact rendering of a received record.
inline constexpr std::size_t kMaxRecordBytes = 16384;
// A log larger than this is moved to ".1" before the next record.
inline constexpr std::uintmax_t kRotateAboveBytes = 2097152;

// Where the application's logs go, or none when it cannot be named.
using LogFolderSource = std::function<std::optional<std::filesystem::path>()>;

// The writer's process-wide state: the lock over folder creation, rotation
// and append, and the source of the log folder (the shell's log folder; tests
// replace it before start-up freezes the registry).
struct LogState {
  static constexpr std::string_view kStateName = "ModelCallLogState";
  Guarded<std::monostate> lock;
  LogFolderSource folder;
  LogState();
};

void register_states(StateRegistry& states);

// The model-call log in `folder`.
std::filesystem::path log_file(const std::filesystem::path& folder);

// Whether the value's compact rendering (stored order) fits the size gate.
bool within_size_gate(const boost::json::value& record);

// The record's log line (without the line feed), or "Invalid model
// diagnostics" when it fails the size gate, the schema or a rule.
[[nodiscard]] std::expected<std::string, std::string> record_line(const boost::json::value& record);

// Checks the record and appends its line to log_file(folder). Errors:
// "Invalid model diagnostics" (nothing touched), "Model diagnostics
// unavailable" (poisoned lock, folder, rotation, open or write failed).
[[nodiscard]] std::expected<void, std::string> write(LogState& state,
                                                     const std::filesystem::path& folder,
                                                     const boost::json::value& record);

}  // namespace zendrik::model_call_log
