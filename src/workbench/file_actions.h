// Changing one file's git state: one hunk staged, unstaged or reverted
// through git's patch application, the whole file staged or unstaged, and
// every change of the file thrown away.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "workbench/git_process.h"

namespace zendrik::workbench {

inline constexpr std::string_view kBadHunk = "неверный фрагмент изменений";
inline constexpr std::string_view kUnknownAction = "неизвестное действие";
inline constexpr std::string_view kApplyFailed = "не удалось применить: ";
inline constexpr std::string_view kIsFolder = "это папка, а не файл";

// Whether the text is one hunk as the interface cuts it: a header "@@ -…
// @@" and lines that are empty or start with ' ', '+', '-' or '\'.
bool is_hunk(std::string_view hunk);

// The patch git applies for one hunk of `file`; header names git would
// quote are written quoted.
std::string hunk_patch(std::string_view file, std::string_view hunk);

// action: "stage", "unstage" or "revert".
[[nodiscard]] std::expected<void, std::string> project_apply_hunk(
    std::string_view path, std::string_view file, std::string_view hunk, std::string_view action,
    const std::filesystem::path& program = kGitProgram);

[[nodiscard]] std::expected<void, std::string> project_stage_file(
    std::string_view path, std::string_view file, bool staged,
    const std::filesystem::path& program = kGitProgram);

// The committed version back; a file only in the index removed from both;
// an untracked entry removed itself (a link, never what it leads to).
[[nodiscard]] std::expected<void, std::string> project_revert_file(
    std::string_view path, std::string_view file,
    const std::filesystem::path& program = kGitProgram);

}  // namespace zendrik::workbench
