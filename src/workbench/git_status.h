// What the interface shows about a project's repository: a status summary,
// the recent history with each commit's files, and the one-step start of a
// repository with a first commit.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "workbench/git_process.h"

namespace zendrik::workbench {

inline constexpr std::string_view kHomeFolderRefused =
    "это вся домашняя папка — выберите для проекта отдельную папку";
inline constexpr std::string_view kFirstCommitMessage = "Начальное состояние проекта";
inline constexpr std::uint64_t kDefaultLogLimit = 300;
inline constexpr std::uint64_t kMaxLogLimit = 2'000;

// An http(s) URL without its user part (where tokens ride); any other
// text unchanged.
std::string without_url_user(std::string_view url);

// {"ahead","behind","branch","changed","detached","remote","repository",
// "root","untracked","upstream"}, or {"repository": false}.
[[nodiscard]] std::expected<boost::json::object, std::string> project_git_status(
    std::string_view path, const std::filesystem::path& program = kGitProgram);

// {"commits","repository","root"}; at most `limit` commits (300 when
// absent, 1 for 0, 2,000 at most), merges left out.
[[nodiscard]] std::expected<boost::json::object, std::string> project_git_log(
    std::string_view path, std::optional<std::uint64_t> limit,
    const std::filesystem::path& program = kGitProgram);

// {"committed","initialized"}.
[[nodiscard]] std::expected<boost::json::object, std::string> project_git_init(
    std::string_view path, const std::filesystem::path& program = kGitProgram);

}  // namespace zendrik::workbench
