// The descriptor forms every file operation of the workbench goes through.
// A path is checked once (paths.h) and then opened beneath a descriptor of
// the project folder with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS)
// (component by component with O_NOFOLLOW where the kernel has no openat2),
// so a folder swapped for a symbolic link after the check is refused, never
// followed. Nothing opens a joined path string after a check.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace zendrik::workbench {

// The refusal of a write whose last name is a symbolic link (live or
// dangling): writes never go through links.
inline constexpr std::string_view kLinkRefused =
    "по этому пути символическая ссылка — запись через ссылки не выполняется";

// Opens `relative` (a path without "..", "." for the folder itself) beneath
// the folder `folder_fd` with open(2) `flags` (O_CLOEXEC added, and
// O_NOCTTY unless O_PATH). A symbolic link anywhere on the way, or a way
// out of the folder, gives kOutsideProject; other failures their
// "{} (os error {})" text.
[[nodiscard]] std::expected<platform::UniqueFd, std::string> open_beneath(int folder_fd,
                                                                          std::string_view relative,
                                                                          int flags);

// The same, one component at a time with O_NOFOLLOW: what open_beneath
// falls back to on kernels without openat2.
[[nodiscard]] std::expected<platform::UniqueFd, std::string> open_beneath_by_steps(
    int folder_fd, std::string_view relative, int flags);

// Opens a canonical path that resolve_inside answered, beneath the project
// folder (itself opened without following links).
[[nodiscard]] std::expected<platform::UniqueFd, std::string> open_resolved(
    const std::filesystem::path& project, const std::filesystem::path& resolved, int flags);

// resolve_inside, then open_resolved.
[[nodiscard]] std::expected<platform::UniqueFd, std::string> open_inside(
    const std::filesystem::path& project, std::string_view relative, int flags);

// The place of an entry about to be made inside the project folder.
struct NewEntry {
  platform::UniqueFd folder;   // the parent folder, opened for reading
  std::string name;            // the last name, as written
  std::filesystem::path full;  // the canonical parent joined with `name`
};

// Finds the longest existing part of the parent folder, checks that its
// canonical form lies inside the project, and only then creates the missing
// levels one mkdirat at a time beneath it; a refused path creates nothing.
// Errors: kOutsideProject, kNoFileName, or the system's text.
[[nodiscard]] std::expected<NewEntry, std::string> prepare_new(const std::filesystem::path& project,
                                                               std::string_view relative);

// kLinkRefused when a symbolic link stands at `name` in the folder.
[[nodiscard]] std::expected<void, std::string> refuse_link(int folder_fd, const std::string& name);

}  // namespace zendrik::workbench
