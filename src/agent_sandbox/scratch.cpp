/*
 * Creates a command's private folder below the temporary directory and later deletes it with its
 * contents. PrivateScratch owns the folder through path_, where an empty path_ means it owns
 * nothing, so a move empties its source and the source's destructor then has nothing to remove.
 * Deletion goes through remove_tree, which opens the parent folder once and reaches the tree by
 * paths relative to that descriptor, so a link planted inside the tree does not steer it
 * elsewhere.
 */
#include "agent_sandbox/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "agent_sandbox/detail.h"
#include "agent_sandbox/paths.h"
#include "platform/random.h"
#include "platform/unique_fd.h"

namespace zendrik::agent_sandbox {
namespace fs = std::filesystem;
using detail::fail;
using platform::UniqueFd;

namespace {

// Opens `relative` beneath `root` without following any link.
UniqueFd open_beneath(int root, const fs::path& relative, std::uint64_t flags) {
  // An empty path stands for root itself: the top folder's name has an empty parent_path(), so its
  // final removal opens "." beneath the parent.
  return detail::open_no_links(root, relative.empty() ? fs::path(".") : relative, flags,
                               RESOLVE_BENEATH);
}

// Gives the owner full access to a folder, through an O_PATH descriptor so
// that a link is never followed.
void restore_owner_access(int parent, const fs::path& relative) {
  UniqueFd folder = open_beneath(parent, relative, O_PATH | O_DIRECTORY);
  if (!folder) return;
  struct stat info {};
  // Nothing is changed when the owner already has rwx. Otherwise chmod goes through /proc/self/fd,
  // because fchmod refuses an O_PATH descriptor; mode 0050, for example, becomes 0750.
  if (::fstat(folder.get(), &info) != 0 || (info.st_mode & 0700) == 0700) return;
  const std::string proc = "/proc/self/fd/" + std::to_string(folder.get());
  ::chmod(proc.c_str(), (info.st_mode & 07777) | 0700);
}

// Removes `name` inside the folder `parent` names beneath `root`.
void unlink_beneath(int root, const fs::path& parent, const std::string& name, int flags) {
  UniqueFd folder = open_beneath(root, parent, O_PATH | O_DIRECTORY);
  if (folder) ::unlinkat(folder.get(), name.c_str(), flags);
}

}  // namespace

void remove_tree(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  UniqueFd top(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top) return;
  const fs::path name = path.filename();
  // Depth first without recursion: a folder is expanded once, then removed
  // after everything pushed above it.
  struct Step {
    fs::path relative;
    bool expanded;
  };
  std::vector<Step> stack{{name, false}};
  while (!stack.empty()) {
    // A copy, not a reference: the push_back below may reallocate the stack while step.relative is
    // still in use.
    Step step = stack.back();
    if (step.expanded) {
      stack.pop_back();
      unlink_beneath(top.get(), step.relative.parent_path(), step.relative.filename(),
                     AT_REMOVEDIR);
      continue;
    }
    // Marked before anything can fail, so a folder that cannot be opened or listed still comes
    // round once more for its removal attempt. With a/b on disk the order is: expand a, expand
    // a/b, remove a/b, remove a.
    stack.back().expanded = true;
    restore_owner_access(top.get(), step.relative);
    UniqueFd folder = open_beneath(top.get(), step.relative, O_RDONLY | O_DIRECTORY);
    if (!folder) continue;
    // On success the DIR owns the descriptor, so release() gives it up here and closedir closes it
    // later.
    DIR* listing = ::fdopendir(folder.release());
    if (listing == nullptr) continue;
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    while (const dirent* item = ::readdir(listing)) {
      const std::string_view entry(item->d_name);
      if (entry == "." || entry == "..") continue;
      struct stat entry_info {};
      // Looks at the entry itself, so a link to a folder is unlinked as a link and not descended
      // into.
      if (::fstatat(::dirfd(listing), item->d_name, &entry_info, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      if (S_ISDIR(entry_info.st_mode)) {
        stack.push_back({step.relative / entry, false});
      } else {
        ::unlinkat(::dirfd(listing), item->d_name, 0);
      }
    }
  }
}

[[nodiscard]] std::expected<PrivateScratch, std::string> PrivateScratch::create() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  const fs::path configured = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::error_code error;
  const fs::path temporary = fs::canonical(configured, error);
  if (error) return fail(text::kScratchUnavailable);
  if (auto local = validate_local_filesystem(temporary); !local) {
    return std::unexpected(local.error());
  }
  // Its path is handed to the command and recorded as text.
  if (auto checked = path_text(temporary); !checked) return std::unexpected(checked.error());

  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path folder = temporary / ("zendrik-command-" + platform::base64_url_random(24));
    if (::mkdir(folder.c_str(), 0700) != 0) {
      // Only a name collision is worth another attempt; any other mkdir error ends the creation at
      // once.
      if (errno == EEXIST) continue;
      return fail(text::kScratchNotCreated);
    }
    // Ownership is taken before the sub-folders are made, so the early return below removes the
    // half-prepared folder.
    PrivateScratch scratch(folder);
    for (const char* sub : {"home", "tmp", "cache", "config", "data"}) {
      if (::mkdir((folder / sub).c_str(), 0700) != 0) return fail(text::kScratchNotPrepared);
    }
    return scratch;
  }
  return fail(text::kScratchNotUnique);
}

// exchange leaves the source path definitely empty, which a plain path move does not promise; a
// leftover path there would delete the folder its new owner is using.
PrivateScratch::PrivateScratch(PrivateScratch&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

PrivateScratch& PrivateScratch::operator=(PrivateScratch&& other) noexcept {
  if (this != &other) {
    // The folder held so far is removed before the new one is taken over, since no other object
    // would remove it.
    if (!path_.empty()) remove_tree(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

PrivateScratch::~PrivateScratch() {
  if (!path_.empty()) remove_tree(path_);
}

}  // namespace zendrik::agent_sandbox
