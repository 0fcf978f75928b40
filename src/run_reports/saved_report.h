// The private reports folder: reading a run's saved report and publishing a
// new one once, atomically (temporary file, fsync, hard link, folder fsync).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::run_reports {

// Largest saved report.
inline constexpr std::size_t kMaxReportBytes = 65536;

inline constexpr std::string_view kStorageUnavailable = "Report storage unavailable";
inline constexpr std::string_view kInvalidDirectory = "Invalid report directory";
inline constexpr std::string_view kInvalidReport = "Invalid saved report";
inline constexpr std::string_view kDifferentReport =
    "A different report is already saved for this run";

// "run-{id}.txt" in the reports folder.
std::filesystem::path report_path(const std::filesystem::path& reports, std::string_view run_id);

// The saved report at `path`: none when it or its folder does not exist, its
// text when it is a private regular file (one link, ours, at most 64 KiB,
// valid UTF-8), else an error text.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_report(
    const std::filesystem::path& path);

// Publishes `text` as the run's report in `reports` (which exists and is
// ours): a new temporary file, written and flushed, linked to the report's
// name (never replacing a file), removed, and the folder flushed. When the
// name is taken by the same text the save counts as done.
[[nodiscard]] std::expected<void, std::string> save_into(const std::filesystem::path& reports,
                                                         std::string_view run_id,
                                                         std::string_view text);

}  // namespace zendrik::run_reports
