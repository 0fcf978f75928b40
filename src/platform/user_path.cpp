/*
 * Builds the PATH the process runs with, looks programs up by name and derives the PATH for
 * children. adopt_user_path gathers folders from the login shell, the environment and the fixed
 * lists, then writes the merged result back to the environment. resolve_program and child_path
 * read PATH afresh on each call, so they see that result once it is set. find_tool tries PATH
 * first, then walks the same folder lists, whose order decides which copy of a tool wins.
 */
#include "platform/user_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/env.h"
#include "platform/folders.h"
#include "platform/path_list.h"

namespace zendrik::platform {
namespace {

// stat follows links, so a link to a folder counts; a path that cannot be examined counts as
// absent.
bool is_folder_stat(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_file_stat(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void adopt_user_path() {
  const UserPathSources sources{
      .managed_node = managed_node_bin(),
      .login_path = login_shell_path(),
      .current_path = env_raw("PATH"),
      .version_manager = version_manager_dirs(),
      .extra_tools = extra_tool_dirs(),
  };
  // Without a merged value, PATH stays as it was.
  if (auto merged = merge_user_path(sources, is_folder_stat)) {
    ::setenv("PATH", merged->c_str(), 1);
  }
}

std::filesystem::path managed_node_bin() {
  return app_data_dir() / "node" / "current" / "bin";
}

std::optional<std::filesystem::path> newest_nvm_bin(const std::filesystem::path& versions) {
  std::error_code error;
  std::filesystem::directory_iterator it(versions, error);
  if (error) return std::nullopt;
  std::optional<std::pair<std::vector<std::uint64_t>, std::filesystem::path>> best;
  // A read error midway ends the scan without throwing and keeps the best version found so far.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const auto& path = it->path();
    auto version = parse_node_version(path.filename().native());
    if (!version) continue;
    std::pair candidate{std::move(*version), path};
    // Pairs compare the version numbers first, then the path: {20, 9, 0} is less than {20, 10, 0},
    // where comparing the names as text would put 20.9.0 last.
    if (!best || *best < candidate) best = std::move(candidate);
  }
  if (!best) return std::nullopt;
  return best->second / "bin";
}

std::vector<std::filesystem::path> version_manager_dirs() {
  const auto home = home_dir();
  std::vector<std::filesystem::path> dirs{
      home / ".volta" / "bin",
      home / ".asdf" / "shims",
      home / ".local" / "share" / "mise" / "shims",
      home / ".local" / "share" / "fnm" / "aliases" / "default" / "bin",
      home / ".fnm" / "aliases" / "default" / "bin",
      home / ".n" / "bin",
  };
  // Added last, so find_tool prefers the other managers' folders to nvm's.
  if (auto nvm = newest_nvm_bin(home / ".nvm" / "versions" / "node")) {
    dirs.push_back(std::move(*nvm));
  }
  return dirs;
}

std::vector<std::filesystem::path> extra_tool_dirs() {
  const auto home = home_dir();
  return {
      home / ".local" / "bin",
      home / ".npm-global" / "bin",
      home / ".local" / "share" / "pnpm",
      home / "Library" / "pnpm",
      home / ".bun" / "bin",
      home / ".cargo" / "bin",
      "/opt/homebrew/bin",
      "/usr/local/bin",
      "/usr/bin",
  };
}

std::optional<std::filesystem::path> resolve_program(const std::filesystem::path& program) {
  // An empty program falls through to the PATH search, where no candidate can be a regular file.
  if (!is_bare_name(program) && !program.empty()) {
    if (is_file_stat(program)) return program;
    return std::nullopt;
  }
  const auto path = env_raw("PATH");
  if (!path) return std::nullopt;
  for (const auto& entry : split_path_list(*path)) {
    auto candidate = entry.empty() ? program : entry / program;
    if (is_file_stat(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_tool(std::string_view name) {
  const std::filesystem::path tool(name);
  if (auto found = resolve_program(tool)) return found;
  std::vector<std::filesystem::path> folders{managed_node_bin()};
  for (auto& dir : version_manager_dirs()) folders.push_back(std::move(dir));
  for (auto& dir : extra_tool_dirs()) folders.push_back(std::move(dir));
  for (const auto& folder : folders) {
    // An absolute name replaces the folder in this join, so the loop only retests the path
    // resolve_program rejected.
    auto candidate = folder / tool;
    if (is_file_stat(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string child_path() {
  std::string current = env_raw("PATH").value_or("");
  const auto node = managed_node_bin();
  if (!is_folder_stat(node)) return current;
  auto entries = split_path_list(current);
  const bool present = std::any_of(entries.begin(), entries.end(),
                                   [&](const auto& entry) { return same_entry(entry, node); });
  if (present) return current;
  entries.insert(entries.begin(), node);
  // If the entries cannot be joined, children get the current PATH unchanged.
  return join_path_list(entries).value_or(current);
}

}  // namespace zendrik::platform
