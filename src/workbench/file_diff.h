// The diff of one changed file for display, with its staged part apart; an
// untracked file's content shown as added lines.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "workbench/git_process.h"

namespace zendrik::workbench {

// Longest diff text answered (800 KiB).
inline constexpr std::size_t kDiffLimit = 819'200;
inline constexpr std::string_view kNewFileHeader = "@@ новый файл @@\n";

// ":(literal)" + file: wildcard characters of a name match only themselves.
std::string literal_pathspec(std::string_view file);

// Tracked: {"binary","diff","staged","truncated"}; untracked text:
// {"binary","diff","truncated","untracked"}; untracked binary (or not a
// regular file): {"binary","diff","truncated"}.
[[nodiscard]] std::expected<boost::json::object, std::string> project_file_diff(
    std::string_view path, std::string_view file,
    const std::filesystem::path& program = kGitProgram);

}  // namespace zendrik::workbench
