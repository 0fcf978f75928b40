// PATH-style folder lists: splitting, joining, entry equality and the merge
// that builds the adopted PATH. PATH values are byte strings, not text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::platform {

// Splits at ':'. An empty entry stays an empty path, so "" gives one entry.
std::vector<std::filesystem::path> split_path_list(std::string_view value);

// Joins with ':'; nothing when an entry itself contains ':'.
std::optional<std::string> join_path_list(const std::vector<std::filesystem::path>& entries);

// True when both paths have the same components: repeated separators, a
// trailing separator and interior "." components make no difference, but a
// leading "." of a relative path and ".." do.
bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b);

// True for a relative path of exactly one component ("node", not "./node",
// "bin/node" or "/node").
bool is_bare_name(const std::filesystem::path& program);

// Where the adopted PATH comes from, in priority order.
struct UserPathSources {
  std::filesystem::path managed_node;
  std::optional<std::string> login_path;    // the login shell's PATH, if any
  std::optional<std::string> current_path;  // this process's PATH, if set
  std::vector<std::filesystem::path> version_manager;
  std::vector<std::filesystem::path> extra_tools;
};

using IsDirectory = std::function<bool(const std::filesystem::path&)>;

// The adopted PATH: every source in order, dropping empty entries, entries
// that are not existing folders and entries equal to one kept earlier (the
// first spelling wins). Nothing when the result cannot be joined.
std::optional<std::string> merge_user_path(const UserPathSources& sources,
                                           const IsDirectory& is_directory);

// An nvm folder name as a version: every leading 'v' dropped, then one or
// more '.'-separated parts, each plain decimal digits that fit in 64 bits.
std::optional<std::vector<std::uint64_t>> parse_node_version(std::string_view name);

}  // namespace zendrik::platform
