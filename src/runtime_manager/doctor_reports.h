// The doctor's report folders: owner-only folders and files, capped reads,
// report ids, the check of what the diagnostics component printed, and the
// pruning of old report folders.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "platform/unique_fd.h"

namespace zendrik::runtime_manager {

inline constexpr std::string_view kReportTooLarge =
    "Диагностический отчёт превышает допустимый размер";
inline constexpr std::string_view kReportInvalid = "Некорректный диагностический отчёт";
inline constexpr std::string_view kReportIncompatible =
    "Несовместимая версия диагностического отчёта";
inline constexpr std::string_view kReportMismatch = "Результат проверки не совпадает с отчётом";
inline constexpr std::string_view kNoCacheFolder = "Не удалось определить папку кэша приложения";

// The marker that makes a report folder the application's own.
inline constexpr std::string_view kOwnedMarker = ".doctor-owned";
// Caps of the component's report (stdout) and archive.
inline constexpr std::size_t kReportMaxBytes = 1024 * 1024;
inline constexpr std::size_t kArchiveMaxBytes = 2 * 1024 * 1024;
// Report folders older than this many seconds are pruned.
inline constexpr long long kReportMaxAgeSeconds = 604800;
// Pruning looks at no more entries than this per run.
inline constexpr std::size_t kPruneMaxEntries = 1024;

// Creates `folder` and its missing parents (parents with default modes),
// then sets the folder's own mode to 0700.
[[nodiscard]] std::expected<void, std::string> private_dir(const std::filesystem::path& folder);

// Creates `file` exclusively for writing, mode 0600 less the umask: anything
// at that name, a link included, fails it.
[[nodiscard]] std::expected<platform::UniqueFd, std::string> private_file(
    const std::filesystem::path& file);

// The whole file when it holds at most `limit` bytes (limit + 1 are read,
// never more).
[[nodiscard]] std::expected<std::string, std::string> read_bounded(
    const std::filesystem::path& file, std::size_t limit);

// 32 lower-case hexadecimal digits from 16 bytes of getrandom.
[[nodiscard]] std::expected<std::string, std::string> new_report_id();

// The reports folder: shell_app_cache_dir() / "runtime-diagnostics".
[[nodiscard]] std::expected<std::filesystem::path, std::string> reports_root();

// Whether the component's report holds to its contract, given how the
// component ended (`exited` false: a signal ended it; `code`: the exit code).
[[nodiscard]] std::expected<void, std::string> validate_report(const boost::json::value& report,
                                                               bool exited, int code);

// Deletes report folders (32 hex digits, a real folder holding the marker as
// a regular file) modified more than 7 days ago, among the first 1,024
// entries of `root`. A root that is a link is left alone; nothing fails.
void prune_reports(const std::filesystem::path& root);

}  // namespace zendrik::runtime_manager
