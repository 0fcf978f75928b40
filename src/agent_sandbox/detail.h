// Small helpers the sandbox's sources share.
#pragma once

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace zendrik::agent_sandbox::detail {

inline std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

inline std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path) {
  std::error_code error;
  auto result = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return result;
}

// Home entries that hold settings, keys, keyrings, password stores and
// browser profiles.
inline constexpr std::array<std::string_view, 19> kPrivateHomeEntries{
    ".ssh",     ".gnupg",       ".aws",     ".azure",  ".kube",   ".docker", ".config",
    ".codex",   ".kavorent",    ".zendrik", "Library", "AppData", ".local",  ".password-store",
    ".mozilla", ".thunderbird", ".pki",     ".var",    "snap",
};

// openat2 of `path` (relative to `dir`) with no link followed anywhere on
// the way; close-on-exec.
inline platform::UniqueFd open_no_links(int dir, const std::filesystem::path& path,
                                        std::uint64_t flags, std::uint64_t resolve = 0) {
  open_how how{};
  how.flags = flags | O_CLOEXEC | O_NOFOLLOW;
  how.resolve = RESOLVE_NO_SYMLINKS | resolve;
  return platform::UniqueFd(
      static_cast<int>(::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how)));
}

}  // namespace zendrik::agent_sandbox::detail
