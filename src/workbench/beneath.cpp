#include "workbench/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/os_error.h"
#include "workbench/paths.h"

namespace zendrik::workbench {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

std::unexpected<std::string> os_failure(int error) {
  return std::unexpected(platform::os_error_text(error));
}

std::unexpected<std::string> outside() {
  return std::unexpected(std::string(kOutsideProject));
}

bool is_link_at(int folder_fd, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(info.st_mode);
}

// The canonical `resolved` relative to the canonical `project` it lies in.
std::string remainder(const fs::path& project, const fs::path& resolved) {
  const std::string& whole = resolved.native();
  const std::size_t skip = project.native() == "/" ? 1 : project.native().size() + 1;
  return whole.size() <= skip ? std::string(".") : whole.substr(skip);
}

// Opening never makes a terminal the controlling one. O_PATH takes no such
// flag (openat2 refuses it), and opens nothing that could be one.
int with_no_tty(int flags) {
  return (flags & O_PATH) != 0 ? flags : flags | O_NOCTTY;
}

// The canonical project folder as an O_PATH descriptor. No link lies on its
// way unless one was swapped in since the check, which is refused too.
[[nodiscard]] std::expected<UniqueFd, std::string> open_project(const fs::path& project) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, project.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    // Without openat2: a folder at a time from the root, none of them a link.
    UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return os_failure(errno);
    return open_beneath_by_steps(root.get(), project.relative_path().native(),
                                 O_PATH | O_DIRECTORY);
  }
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  if (errno == ELOOP) return outside();
  return os_failure(errno);
}

}  // namespace

[[nodiscard]] std::expected<UniqueFd, std::string> open_beneath_by_steps(int folder_fd,
                                                                         std::string_view relative,
                                                                         int flags) {
  const RelativePath split = split_relative(relative);
  if (split.escapes) return outside();
  std::vector<std::string> names(split.names.begin(), split.names.end());
  if (names.empty()) names.emplace_back(".");
  UniqueFd current;
  int at = folder_fd;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const int step_flags =
        (last ? with_no_tty(flags) : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd next(::openat(at, names[i].c_str(), step_flags));
    if (!next) {
      const int error = errno;
      if (is_link_at(at, names[i])) return outside();
      return os_failure(error);
    }
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing.
    struct stat info {};
    if (::fstat(next.get(), &info) == 0 && S_ISLNK(info.st_mode)) return outside();
    current = std::move(next);
    at = current.get();
  }
  return current;
}

[[nodiscard]] std::expected<UniqueFd, std::string> open_beneath(int folder_fd,
                                                                std::string_view relative,
                                                                int flags) {
  const std::string path = relative.empty() ? std::string(".") : std::string(relative);
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string(kNulInPath));
  open_how how{};
  how.flags = static_cast<std::uint64_t>(with_no_tty(flags) | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, folder_fd, path.c_str(), &how, sizeof how);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  const int error = errno;
  // No openat2 (an old kernel, or a seccomp filter that refuses unknown
  // calls with EPERM): the walk gives the genuine error, if there is one.
  if (error == ENOSYS || error == EPERM) return open_beneath_by_steps(folder_fd, path, flags);
  if (error == ELOOP || error == EXDEV) return outside();
  return os_failure(error);
}

[[nodiscard]] std::expected<UniqueFd, std::string> open_resolved(const fs::path& project,
                                                                 const fs::path& resolved,
                                                                 int flags) {
  auto root = open_project(project);
  if (!root) return root;
  return open_beneath(root->get(), remainder(project, resolved), flags);
}

[[nodiscard]] std::expected<UniqueFd, std::string> open_inside(const fs::path& project,
                                                               std::string_view relative,
                                                               int flags) {
  auto resolved = resolve_inside(project, relative);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return open_resolved(project, *resolved, flags);
}

[[nodiscard]] std::expected<NewEntry, std::string> prepare_new(const fs::path& project,
                                                               std::string_view relative) {
  const RelativePath split = split_relative(relative);
  if (split.escapes) return outside();
  if (relative.find('\0') != std::string_view::npos)
    return std::unexpected(std::string(kNulInPath));
  if (split.names.empty()) return std::unexpected(std::string(kNoFileName));
  const std::vector<std::string_view> parent(split.names.begin(), split.names.end() - 1);

  // The longest part of the parent that exists (links followed).
  std::size_t existing = parent.size();
  fs::path probe;
  for (;; --existing) {
    probe = project;
    for (std::size_t i = 0; i < existing; ++i) probe /= parent[i];
    struct stat info {};
    if (existing == 0 || ::stat(probe.c_str(), &info) == 0) break;
  }
  auto checked = canonical_path(probe);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (!is_inside(project, *checked)) return outside();
  auto folder = open_resolved(project, *checked, O_RDONLY | O_DIRECTORY);
  if (!folder) return std::unexpected(std::move(folder.error()));

  // Only now the missing levels, each beneath the folder checked before it.
  fs::path full = std::move(*checked);
  for (std::size_t i = existing; i < parent.size(); ++i) {
    const std::string name(parent[i]);
    if (::mkdirat(folder->get(), name.c_str(), 0777) != 0 && errno != EEXIST)
      return os_failure(errno);
    auto next = open_beneath(folder->get(), name, O_RDONLY | O_DIRECTORY);
    if (!next) return std::unexpected(std::move(next.error()));
    *folder = std::move(*next);
    full /= name;
  }
  NewEntry entry{std::move(*folder), std::string(split.names.back()), {}};
  entry.full = full / entry.name;
  return entry;
}

[[nodiscard]] std::expected<void, std::string> refuse_link(int folder_fd, const std::string& name) {
  if (is_link_at(folder_fd, name)) return std::unexpected(std::string(kLinkRefused));
  return {};
}

}  // namespace zendrik::workbench
