// Reading the end of a log and picking one run's lines from it, newest
// first, within a line limit and a byte budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::run_reports {

// How much of a log's end is read.
inline constexpr std::uint64_t kTailBytes = 4194304;
// Longer lines are never taken.
inline constexpr std::size_t kMaxLineBytes = 16384;

// The text of the file's last kTailBytes (invalid UTF-8 replaced), without
// the tail's first line when the tail does not begin at the file's start.
// The file is opened without following a link and read only when it is a
// regular file owned by the effective user; anything else reads as empty,
// as a missing file does.
std::string read_tail(const std::filesystem::path& file);

// Which lines of a log belong to the run.
struct Selection {
  std::string_view run_id;
  std::size_t line_limit = 0;
  std::size_t byte_budget = 0;  // line lengths plus one per line
  // Relay lines: `runId`, or `run_id` when there is no `runId` key, and a
  // `time_ms` integer >= 0 within [since_ms, until_ms].
  bool relay = false;
  std::optional<std::uint64_t> since_ms, until_ms;
};

// The model-call log's limits and the relay log's.
Selection step_lines(std::string_view run_id);
Selection relay_lines(std::string_view run_id, std::optional<std::uint64_t> since_ms,
                      std::optional<std::uint64_t> until_ms);

// The run's lines of `text`, walked from the newest; the walk stops at the
// line limit or at the first line that would exceed the byte budget. The
// taken lines come back oldest first, joined with line feeds.
std::string select_lines(std::string_view text, const Selection& selection);

// select_lines(read_tail(file), selection), reading the file backwards in
// small chunks and decoding only the lines that may belong to the run, so
// that the walk's memory stays small and ends as soon as a limit is met.
std::string select_from_log(const std::filesystem::path& file, const Selection& selection);

}  // namespace zendrik::run_reports
