// Writing a file so that readers see either the old or the new content.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zendrik::platform {

// Writes `bytes` to a new temporary file beside `target` (mode before the
// umask), flushes it to disk, renames it over `target` and flushes the
// folder. On failure the temporary file is removed, `target` is untouched
// and the system's error text is returned.
[[nodiscard]] std::expected<void, std::string> write_file_atomic(
    const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0644);

// Whether the temporary file's permission bits are `mode` less the umask
// (a new file) or exactly `mode` (keeping those of a file being replaced).
enum class AtomicMode { less_umask, exact };

// Writes all of `bytes` to the descriptor, retrying short writes and EINTR;
// false with errno set on failure.
bool write_fully(int fd, std::string_view bytes);

// The same beneath an open folder: `name` is one entry of the folder
// `folder_fd` (no "/", not "." or ".."), so nothing on the way to the folder
// is looked up again. A symbolic link standing at `name` is replaced, never
// followed. Errors read "{} (os error {})".
[[nodiscard]] std::expected<void, std::string> write_file_atomic(
    int folder_fd, std::string_view name, std::string_view bytes, mode_t mode = 0644,
    AtomicMode rule = AtomicMode::less_umask);

}  // namespace zendrik::platform
