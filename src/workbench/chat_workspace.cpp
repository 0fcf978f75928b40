/*
 * Gives each pair of account and chat a private folder whose path is built from digests, not from
 * the identifiers themselves. Both identifiers are checked and hashed first; then the code walks
 * down from the data folder, making and opening one level at a time relative to the descriptor of
 * the level above. The outermost function finds and creates the data folder and turns exceptions
 * into an error text. Repeating a call with the same identifiers and data folder leads to the same
 * folder.
 */
#include "workbench/chat_workspace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "platform/folders.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace zendrik::workbench::chat_workspace {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIdentityCap = 1'024;

// In UTF-8, U+0080..U+009F are exactly 0xC2 followed by 0x80..0x9F.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // Testing only the upper bound is enough because identity() has already established valid
    // UTF-8, where a byte after 0xC2 is at least 0x80. U+0085 (C2 85) is refused, U+00A0 (C2 A0)
    // passes.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

// Makes `name` beneath `folder` (an existing one is fine) and opens it
// without following a link.
[[nodiscard]] std::expected<platform::UniqueFd, std::string> enter_level(int folder,
                                                                         const char* name) {
  // EEXIST says only that the name is taken, perhaps by a file or a link, so the type is examined
  // next. The mode applies to a new folder; an existing one keeps its own.
  if (::mkdirat(folder, name, 0700) != 0 && errno != EEXIST)
    return std::unexpected(std::string(kCannotCreate));
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(std::string(kCannotInspect));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(std::string(kNotADirectory));
  // A link swapped in after the look is refused by O_NOFOLLOW (ELOOP) and
  // anything but a folder by O_DIRECTORY (ENOTDIR).
  platform::UniqueFd level(::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!level) {
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(std::string(kNotADirectory));
    return std::unexpected(std::string(kCannotInspect));
  }
  return level;
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> identity(std::string_view identifier) {
  // The order matters: the cheap length test bounds the later scans, and the control character
  // test needs valid UTF-8. Trimming serves only the blank test, so "a" and "a " get different
  // folders.
  if (identifier.size() > kIdentityCap || !platform::is_valid_utf8(identifier) ||
      platform::trim(identifier).empty() || has_control_character(identifier))
    return std::unexpected(std::string(kInvalidIdentity));
  return platform::sha256_hex(identifier);
}

[[nodiscard]] std::expected<fs::path, std::string> ensure_at(const fs::path& root,
                                                             std::string_view account,
                                                             std::string_view chat_id) {
  // Both identifiers are settled before the disk is touched, so a bad chat identifier leaves no
  // account folder behind.
  auto account_digest = identity(account);
  if (!account_digest) return std::unexpected(std::move(account_digest.error()));
  auto chat_digest = identity(chat_id);
  if (!chat_digest) return std::unexpected(std::move(chat_digest.error()));

  std::error_code error;
  // The root must exist. Links within the root's own path are resolved here; the refusal of links
  // applies to the levels below.
  fs::path path = fs::canonical(root, error);
  if (error) return std::unexpected(std::string(kDataUnavailable));
  platform::UniqueFd folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(std::string(kDataUnavailable));

  for (const std::string& name :
       {std::string("chat-workspaces"), *account_digest, *chat_digest, std::string("files")}) {
    auto level = enter_level(folder.get(), name.c_str());
    if (!level) return std::unexpected(std::move(level.error()));
    // The parent's descriptor is needed until the child is open, and is replaced only then.
    folder = std::move(*level);
    path /= name;
  }
  return path;
}

}  // namespace zendrik::workbench::chat_workspace

namespace zendrik::workbench {

[[nodiscard]] std::expected<std::string, std::string> chat_workspace_ensure(
    std::string_view account, std::string_view chat_id) {
  // The filesystem calls here report through error codes, but other failures, such as running out
  // of memory, can still throw.
  try {
    const auto data = platform::shell_app_data_dir();
    if (!data) return std::unexpected(std::string(chat_workspace::kDataUnavailable));
    std::error_code error;
    std::filesystem::create_directories(*data, error);
    if (error) return std::unexpected(std::string(chat_workspace::kDataUnavailable));
    auto files = chat_workspace::ensure_at(*data, account, chat_id);
    if (!files) return std::unexpected(std::move(files.error()));
    return platform::lossy_utf8(files->native());
  } catch (const std::exception&) {
    return std::unexpected(std::string(chat_workspace::kPreparationFailed));
  }
}

}  // namespace zendrik::workbench
