// Swapping downloaded runtime files in, with the previous ones kept beside
// them, and the files an install writes on the way.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendrik::runtime_manager {

// The target with its extension replaced ("runtime-version.json" and
// "prev" give "runtime-version.prev"; "kavorent-runtime" gains
// ".prev").
std::filesystem::path with_extension(const std::filesystem::path& target, std::string_view ext);

// (downloaded file, target) in install order.
using SwapList = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;

// For each pair in order: fsync the downloaded file; when the target exists,
// remove its ".prev" copy (errors ignored) and rename the target there; then
// rename the downloaded file onto the target. After the last pair each
// target folder is fsynced. When a rename fails, every pair of the list is
// rolled back in order: a target this call put in place is removed, then a
// missing target whose ".prev" copy exists gets it back (which also repairs
// a swap that an earlier crash interrupted); the answer is the failed
// rename's system text. Downloaded files of later pairs stay.
[[nodiscard]] std::expected<void, std::string> swap_installed_binaries(const SwapList& pairs);

// Writes the text to the path (created or truncated, mode 0666 before the
// umask) and fsyncs it; the system's error text on failure.
[[nodiscard]] std::expected<void, std::string> write_synced_file(const std::filesystem::path& path,
                                                                 std::string_view text);

}  // namespace zendrik::runtime_manager
