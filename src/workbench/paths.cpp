/*
 * Turns a project folder text and a relative text into canonical paths, or an error text.
 * Confinement takes two steps: split_relative refuses escapes visible in the text, then is_inside
 * compares the resolved path, which catches links leading out. The project passed along should
 * come from project_dir, because the comparison needs canonical paths on both sides.
 */
#include "workbench/paths.h"

#include <climits>
#include <cstdlib>

#include "platform/os_error.h"
#include "platform/text.h"
#include "workbench/beneath.h"

namespace zendrik::workbench {

namespace fs = std::filesystem;

// "src/./../x" gives the names "src", "..", "x" with `escapes` set. The names are views into the
// caller's text, which must outlive them.
RelativePath split_relative(std::string_view relative) {
  RelativePath out;
  out.escapes = relative.starts_with('/');
  while (!relative.empty()) {
    const auto slash = relative.find('/');
    const std::string_view name = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") out.escapes = true;
    out.names.push_back(name);
  }
  return out;
}

// The end of `path` is tested before its component is read, so a path shorter than the project is
// simply outside.
bool is_inside(const fs::path& project, const fs::path& path) {
  auto p = project.begin();
  auto q = path.begin();
  for (; p != project.end(); ++p, ++q) {
    if (q == path.end() || *p != *q) return false;
  }
  return true;
}

// realpath fails for a missing entry, so this serves existing paths only.
[[nodiscard]] std::expected<fs::path, std::string> canonical_path(const fs::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr)
    return std::unexpected(platform::os_error_text(errno));
  return fs::path(resolved);
}

[[nodiscard]] std::expected<fs::path, std::string> project_dir(std::string_view path) {
  if (!path.starts_with('/')) return std::unexpected(std::string(kProjectNotAbsolute));
  struct stat info {};
  const std::string text(path);
  // c_str() would cut the text at a NUL and stat a different, shorter path, so that test goes
  // first.
  if (text.find('\0') != std::string::npos || ::stat(text.c_str(), &info) != 0 ||
      !S_ISDIR(info.st_mode))
    return std::unexpected(std::string(kProjectNotFound));
  return canonical_path(text);
}

[[nodiscard]] std::expected<fs::path, std::string> resolve_inside(const fs::path& project,
                                                                  std::string_view relative) {
  if (split_relative(relative).escapes) return std::unexpected(std::string(kOutsideProject));
  if (relative.find('\0') != std::string_view::npos)
    return std::unexpected(std::string(kNulInPath));
  // With an empty relative text "/p/" resolves to "/p", which is_inside accepts.
  auto resolved = canonical_path(project.native() + "/" + std::string(relative));
  if (!resolved) return resolved;
  if (!is_inside(project, *resolved)) return std::unexpected(std::string(kOutsideProject));
  return resolved;
}

[[nodiscard]] std::expected<fs::path, std::string> resolve_new_inside(const fs::path& project,
                                                                      std::string_view relative) {
  // The entry may not exist yet, so canonical_path cannot resolve it whole.
  auto entry = prepare_new(project, relative);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return std::move(entry->full);
}

[[nodiscard]] std::expected<void, std::string> validate_repo_file(std::string_view relative) {
  if (platform::is_blank(relative) || split_relative(relative).escapes)
    return std::unexpected(std::string(kBadRepoFile));
  return {};
}

std::optional<std::uint64_t> modified_ms(const struct stat& info) {
  // A negative count cast to unsigned would wrap to a huge time. Otherwise 1 s and 999,999,999 ns
  // give 1999.
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
}

}  // namespace zendrik::workbench
