/*
 * Decides whether a project folder or a system path may go into the sandbox, answering with a
 * result or with the text of the first failed check. validate_project_root runs the cheap checks
 * on form, placement, user and filesystem first and ends in walk_project, which reads the whole
 * tree and gathers the git entries the caller must protect. system_path is the separate route for
 * components that only root may change; both routes share the text and filesystem checks.
 * Placement is compared by whole path components, so the answers depend on links having been
 * resolved beforehand.
 */
#include "agent_sandbox/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "agent_sandbox/detail.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace zendrik::agent_sandbox {
namespace fs = std::filesystem;
using detail::canonical_or_none;
using detail::fail;
using detail::kPrivateHomeEntries;
using platform::UniqueFd;

namespace {

constexpr std::array<std::uint32_t, 6> kSupportedFilesystems{
    0xEF53,      // ext2/3/4
    0x01021994,  // tmpfs
    0x58465342,  // XFS
    0x858458F6,  // ramfs
    0x9123683E,  // Btrfs
    0xF2F52010,  // F2FS
};

// Refused when the project equals, lies inside or contains one of these: "/usr/local/src/app"
// falls to "/usr".
constexpr std::array<std::string_view, 13> kSystemRoots{
    "/bin",          "/sbin", "/usr",  "/etc", "/private/etc", "/System",       "/Library",
    "/Applications", "/dev",  "/proc", "/sys", "/run",         "/opt/homebrew",
};

// Refused only when the project is exactly one of these.
constexpr std::array<std::string_view, 10> kTooGeneralFolders{
    "/tmp", "/var",  "/private/var", "/private/tmp", "/var/tmp", "/private/var/tmp",
    "/opt", "/home", "/Users",       "/Volumes",
};

// The components of a path, without the empty one a trailing "/" leaves.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    // The root directory is a component of its own: "/a/b/" gives "/", "a", "b".
    if (!part.empty()) parts.push_back(part.native());
  }
  return parts;
}

// Compares text without resolving anything: "/a/b/" equals "/a/b", while "/a/./b" does not.
bool same_components(const fs::path& a, const fs::path& b) {
  return components(a) == components(b);
}

// A folder that does not exist yet cannot be resolved, but under its given name it still takes
// part in the overlap checks.
fs::path canonical_or_same(const fs::path& path) {
  return canonical_or_none(path).value_or(path);
}

fs::path home_folder_setting() {
  return platform::home_dir();  // HOME, or "." when unset or empty
}

bool is_hex_64(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// <app data>/chat-workspaces/<64 hex>/<64 hex>/files[/...]
bool is_chat_workspace(const fs::path& project, const fs::path& app_data) {
  const auto base = components(app_data / "chat-workspaces");
  const auto parts = components(project);
  // The size test must come first: std::equal and the indexes below read that far into parts. With
  // app data "/home/u/app", base has 5 components, so parts 5 and 6 are the hex names and part 7
  // is "files".
  if (parts.size() < base.size() + 3 || !std::equal(base.begin(), base.end(), parts.begin())) {
    return false;
  }
  return is_hex_64(parts[base.size()]) && is_hex_64(parts[base.size() + 1]) &&
         parts[base.size() + 2] == "files";
}

std::optional<fs::path> own_executable() {
  return canonical_or_none("/proc/self/exe");
}

// The repository folder a ".git" file ("gitdir: X") names, relative to the
// folder holding it.
std::optional<fs::path> gitdir_of_file(int folder_fd, const fs::path& folder) {
  // Opened through the folder's descriptor and without following links, so a ".git" replaced by a
  // link since it was examined fails to open.
  UniqueFd file(::openat(folder_fd, ".git", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return std::nullopt;
  char buffer[4096];
  const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
  if (got <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(got));
  if (!text.starts_with("gitdir:")) return std::nullopt;
  text.remove_prefix(7);
  // Without a line feed, find gives npos and substr keeps the whole rest.
  text = text.substr(0, text.find('\n'));
  text = platform::trim(text);
  if (text.empty()) return std::nullopt;
  // A relative name is joined to the folder, an absolute one replaces it: in "/p/sub",
  // "../.git/modules/x" gives "/p/sub/../.git/modules/x", which note_git_target then resolves.
  return folder / fs::path(text);
}

// A folder waiting to be walked. It is opened by name within parent, while path serves for
// reporting; queued siblings share the parent's descriptor, which closes with its last holder.
struct Pending {
  std::shared_ptr<UniqueFd> parent;  // null for the project itself
  std::string name;
  fs::path path;
  int depth;
};

}  // namespace

// Steps by decoded character, not by byte, so U+0080 to U+009F are recognised in their two-byte
// form and continuation bytes are not mistaken for them. The original bytes are returned
// unchanged.
[[nodiscard]] std::expected<std::string, std::string> path_text(const fs::path& path) {
  const std::string& bytes = path.native();
  for (std::size_t at = 0; at < bytes.size();) {
    const auto decoded = platform::decode_utf8_at(bytes, at);
    if (!decoded.well_formed) return fail(text::kBadPathText);
    const char32_t c = decoded.code_point;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return fail(text::kBadPathText);
    at += decoded.length;
  }
  return bytes;
}

[[nodiscard]] std::expected<void, std::string> validate_local_filesystem(const fs::path& path) {
  // c_str() would end at an embedded NUL, and statfs would then judge a shorter path than the one
  // given.
  if (path.native().find('\0') != std::string::npos) return fail(text::kBadFsPath);
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return fail(text::kNoFsBoundary);
  // The type of f_type varies by architecture and can be signed; as 32 unsigned bits, values with
  // the top bit set, such as 0x9123683E, still compare equal.
  const auto type = static_cast<std::uint32_t>(info.f_type);
  if (std::ranges::find(kSupportedFilesystems, type) == kSupportedFilesystems.end()) {
    return fail(text::kUnsupportedFs);
  }
  return {};
}

[[nodiscard]] std::expected<fs::path, std::string> system_path(const fs::path& path) {
  const auto canonical = canonical_or_none(path);
  if (!canonical) return fail(text::kSystemMissing);
  if (auto checked = path_text(*canonical); !checked) return std::unexpected(checked.error());
  if (auto local = validate_local_filesystem(*canonical); !local) {
    return std::unexpected(local.error());
  }
  // Whoever can write to an ancestor can swap what lies below it, so the climb covers each level:
  // "/usr/bin/x", "/usr/bin", "/usr", "/". The root is its own parent, so it is checked before the
  // loop ends.
  for (fs::path at = *canonical;; at = at.parent_path()) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) return fail(text::kSystemUncheckable);
    // 0022 holds the write bits of group and others: mode 0755 passes, 0775 leaves 0020 and is
    // refused.
    if (S_ISLNK(info.st_mode) || (info.st_mode & 0022) != 0 || info.st_uid != 0) {
      return fail(text::kSystemWritable);
    }
    if (at == at.parent_path()) break;
  }
  return *canonical;
}

// A path starts with itself, but "/a/bc" does not start with "/a/b". The size test keeps
// std::equal from reading past the end of whole.
bool starts_with(const fs::path& path, const fs::path& prefix) {
  const auto whole = components(path);
  const auto start = components(prefix);
  return start.size() <= whole.size() && std::equal(start.begin(), start.end(), whole.begin());
}

bool intersects(const fs::path& a, const fs::path& b) {
  return starts_with(a, b) || starts_with(b, a);
}

[[nodiscard]] std::expected<ProjectContent, std::string> validate_project_root(
    const fs::path& project, const WalkLimits& limits) {
  // Path form: absolute, already canonical, a folder.
  if (auto checked = path_text(project); !checked) return std::unexpected(checked.error());
  const auto canonical = canonical_or_none(project);
  std::error_code error;
  // The given path must already be its own canonical form, so a link or ".." anywhere in it is
  // refused, even if it leads to an acceptable folder.
  if (!project.is_absolute() || !canonical || !same_components(*canonical, project) ||
      !fs::is_directory(*canonical, error)) {
    return fail(text::kPathChanged);
  }
  const fs::path& root = *canonical;

  // Home and application data.
  const auto home = canonical_or_none(home_folder_setting());
  if (!home) return fail(text::kHomeBoundary);
  const fs::path app_data = canonical_or_same(platform::app_data_dir());
  // Chat workspaces lie inside the application data, so they are excused from the overlap checks
  // with it and with private home entries; the other checks still apply.
  const bool chat_workspace = is_chat_workspace(root, app_data);
  const auto executable = own_executable();

  // Placement.
  if (starts_with(*home, root) || !root.has_relative_path() ||
      (intersects(root, app_data) && !chat_workspace) ||
      (executable && starts_with(*executable, root))) {
    // Home itself and its ancestors end here, folders inside home do not: "/home/u" and "/home"
    // are refused, "/home/u/p" goes on.
    return fail(text::kNeedsOwnFolder);
  }
  for (const auto name : kPrivateHomeEntries) {
    // Entries are resolved first: a ".config" linked to "/data/conf" makes the project conflict
    // with "/data/conf".
    if (intersects(root, canonical_or_same(*home / name)) && !chat_workspace) {
      return fail(text::kPrivateOverlap);
    }
  }
  for (const auto system_root : kSystemRoots) {
    if (intersects(root, fs::path(system_root))) return fail(text::kSystemFolder);
  }
  if (executable) {
    for (fs::path at = *executable;; at = at.parent_path()) {
      if (at.extension() == ".app" && intersects(at, root)) return fail(text::kAppFolder);
      if (at == at.parent_path()) break;
    }
  }
  for (const auto general : kTooGeneralFolders) {
    if (same_components(root, fs::path(general))) return fail(text::kPickSpecificFolder);
  }

  // Process and filesystem.
  if (::geteuid() == 0) return fail(text::kRootRefused);
  if (auto local = validate_local_filesystem(root); !local) return std::unexpected(local.error());

  return walk_project(root, limits);
}

[[nodiscard]] std::expected<ProjectContent, std::string> walk_project(const fs::path& project,
                                                                      const WalkLimits& limits) {
  struct stat top {};
  if (::lstat(project.c_str(), &top) != 0) return fail(text::kCannotCheckContent);
  // The project's own device is the reference for each entry below. Btrfs subvolumes have device
  // numbers of their own, so a nested one is refused like a mount.
  const dev_t device = top.st_dev;
  const auto started = std::chrono::steady_clock::now();
  auto too_long = [&] { return std::chrono::steady_clock::now() - started > limits.max_time; };

  ProjectContent content;
  // Targets that are missing, outside the project or not folders are passed over. The comparison
  // uses the resolved target, so project must be canonical. Repeats are kept; the caller removes
  // them.
  auto note_git_target = [&](const fs::path& named) {
    const auto target = canonical_or_none(named);
    std::error_code error;
    if (target && starts_with(*target, project) && fs::is_directory(*target, error)) {
      content.git_entries.push_back(*target);
    }
  };

  std::size_t entries = 0;
  std::vector<Pending> stack;
  stack.push_back({nullptr, {}, project, 0});
  while (!stack.empty()) {
    Pending folder = std::move(stack.back());
    stack.pop_back();
    // The project has depth 0, so with a limit of 128 a folder at depth 128 is still read and one
    // at 129 ends the walk.
    if (folder.depth > limits.max_depth || too_long()) return fail(text::kTooComplex);

    // The top folder's whole path is opened without links; below it O_NOFOLLOW on a single name is
    // enough, because the parent is already held by descriptor.
    auto folder_fd = std::make_shared<UniqueFd>(
        folder.parent ? ::openat(folder.parent->get(), folder.name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                      : detail::open_no_links(AT_FDCWD, project, O_RDONLY | O_DIRECTORY).release());
    // Letting go here closes the parent's descriptor once its last queued subfolder is open, which
    // keeps the number of open descriptors down.
    folder.parent.reset();
    if (!*folder_fd) return fail(text::kCannotReadTree);
    // fdopendir takes over its descriptor and closedir closes it, so the listing gets a duplicate;
    // folder_fd stays usable for fstatat and the subfolders.
    const int listing_fd = ::fcntl(folder_fd->get(), F_DUPFD_CLOEXEC, 0);
    DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
    if (listing == nullptr) {
      if (listing_fd >= 0) ::close(listing_fd);
      return fail(text::kCannotReadTree);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);

    while (true) {
      // readdir returns null both at the end and on failure; only an errno cleared beforehand
      // tells them apart.
      errno = 0;
      const dirent* item = ::readdir(listing);
      if (item == nullptr) {
        if (errno != 0) return fail(text::kCannotReadTree);
        break;
      }
      const std::string_view name(item->d_name);
      if (name == "." || name == "..") continue;
      // The count runs over the whole project and includes links: with the default limit, entry
      // 200,000 passes and entry 200,001 fails.
      if (++entries > limits.max_entries || too_long()) return fail(text::kWalkLimit);
      struct stat info {};
      if (::fstatat(folder_fd->get(), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(text::kContentChanged);
      }
      const bool git = name == ".git";
      if (S_ISLNK(info.st_mode)) {
        if (git) {
          std::error_code error;
          // The link's text is relative to the folder holding it, hence the join; an absolute
          // target replaces the folder.
          const auto target = fs::read_symlink(folder.path / name, error);
          if (!error) note_git_target(folder.path / target);
        }
        continue;
      }
      if (info.st_dev != device) return fail(text::kNestedMount);
      if (S_ISDIR(info.st_mode)) {
        if (git) content.git_entries.push_back(folder.path / name);
        // The name is copied because d_name is only valid until the listing moves on or closes.
        stack.push_back({folder_fd, std::string(name), folder.path / name, folder.depth + 1});
      } else if (S_ISREG(info.st_mode)) {
        // The other name of such a file may lie outside the project, where a write by the command
        // would show too. Two names inside the project are refused as well.
        if (info.st_nlink >= 2) return fail(text::kHardLinks);
        if ((info.st_mode & (S_ISUID | S_ISGID)) != 0) return fail(text::kSetuid);
        if (git) {
          content.git_entries.push_back(folder.path / name);
          if (auto named = gitdir_of_file(folder_fd->get(), folder.path)) note_git_target(*named);
        }
      } else {
        return fail(text::kSpecialFile);
      }
    }
  }
  return content;
}

}  // namespace zendrik::agent_sandbox
