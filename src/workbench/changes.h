// The changed, staged and untracked files of the repository that holds a
// project folder, each with its status letter and line counts: what the
// interface's changes panel shows.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/json/object.hpp>

#include "workbench/git_process.h"

namespace zendrik::workbench {

// Most change entries one answer lists; "total" counts every record.
inline constexpr std::size_t kChangesLimit = 500;

struct LineCounts {
  std::optional<std::uint64_t> additions = 0;  // nothing: unknown
  std::optional<std::uint64_t> deletions = 0;
};
using LineCountMap = std::unordered_map<std::string, LineCounts>;

// Adds one `git diff --numstat -z` output to the map: further tabs belong
// to the path; a count that is not a number ("-" for binary content) makes
// that count unknown for good; a path met twice gets the sums.
void add_numstat(std::string_view output, LineCountMap& counts);

// The one-letter status of git's two status letters ("?", "U", "A", "D",
// "R" or "M").
std::string_view status_letter(char x, char y);

// Lines of an untracked regular file, read in pieces; nothing when it holds
// a NUL among its first 8,000 bytes or cannot be read.
struct UntrackedCount {
  std::optional<std::uint64_t> additions;
  bool binary = false;
};
UntrackedCount count_untracked(int fd);

// {"files","repository","root","total"}, or {"repository": false}.
[[nodiscard]] std::expected<boost::json::object, std::string> project_changes(
    std::string_view path, const std::filesystem::path& program = kGitProgram);

}  // namespace zendrik::workbench
