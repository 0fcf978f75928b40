#include "runtime_manager/install_swap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <system_error>

#include "platform/unique_fd.h"

namespace zendrik::runtime_manager {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Whether the path's metadata can be read (links followed).
bool present(const fs::path& path) {
  std::error_code error;
  (void)fs::status(path, error);
  return !error;
}

// Flushes a file or folder to disk; failures are ignored, since the rename
// that follows is what the swap stands on.
void sync_path(const fs::path& path, int flags) {
  platform::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

[[nodiscard]] std::expected<void, std::string> rename_path(const fs::path& from,
                                                           const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace

fs::path with_extension(const fs::path& target, std::string_view ext) {
  fs::path out = target;
  out.replace_extension(std::string(ext));
  return out;
}

[[nodiscard]] std::expected<void, std::string> swap_installed_binaries(const SwapList& pairs) {
  std::vector<bool> swapped(pairs.size(), false);
  std::optional<std::string> failure;
  for (std::size_t i = 0; i < pairs.size() && !failure; ++i) {
    const auto& [download, target] = pairs[i];
    const fs::path saved = with_extension(target, "prev");
    sync_path(download, O_RDONLY);
    if (present(target)) {
      std::error_code ignored;
      fs::remove(saved, ignored);
      if (auto moved = rename_path(target, saved); !moved) {
        failure = moved.error();
        break;
      }
    }
    if (auto moved = rename_path(download, target); !moved) {
      failure = moved.error();
      break;
    }
    swapped[i] = true;
  }

  if (!failure) {
    std::set<fs::path> folders;
    for (const auto& pair : pairs) folders.insert(pair.second.parent_path());
    for (const auto& folder : folders)
      sync_path(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
    return {};
  }

  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const fs::path& target = pairs[i].second;
    const fs::path saved = with_extension(target, "prev");
    std::error_code ignored;
    if (swapped[i]) fs::remove(target, ignored);
    if (!present(target) && present(saved)) (void)rename_path(saved, target);
  }
  return std::unexpected(*failure);
}

[[nodiscard]] std::expected<void, std::string> write_synced_file(const fs::path& path,
                                                                 std::string_view text) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(errno_text(errno));
  while (!text.empty()) {
    ssize_t written = ::write(fd.get(), text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd.get()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace zendrik::runtime_manager
