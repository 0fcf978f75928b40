// The project folder and the confined paths inside it. The native side keeps
// no open project: every command names the project folder again (an
// absolute path) and things inside it by a path relative to it. These checks
// stand between those two texts and the disk; the descriptor forms of
// beneath.h then open what they resolved without looking the path up again.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::workbench {

inline constexpr std::string_view kProjectNotAbsolute = "путь к проекту должен быть абсолютным";
inline constexpr std::string_view kProjectNotFound = "папка проекта не найдена";
inline constexpr std::string_view kOutsideProject = "путь вне папки проекта";
inline constexpr std::string_view kNoFileName = "не указано имя файла";
inline constexpr std::string_view kBadRepoFile = "неверный путь файла";
// A path text holding a NUL byte cannot reach the system at all.
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

// A relative path read with the Linux rules: "/" separates components,
// empty and "." components drop out. `escapes` is set for an absolute path
// or one with a ".." component (even where ".." would land inside).
struct RelativePath {
  bool escapes = false;
  std::vector<std::string_view> names;
};
RelativePath split_relative(std::string_view relative);

// Whether `path` is `project` or lies below it, compared component by
// component (/p/ab is not inside /p/a). Both are canonical.
bool is_inside(const std::filesystem::path& project, const std::filesystem::path& path);

// The system's canonical form of an existing path (every link followed), or
// the error text "{} (os error {})".
[[nodiscard]] std::expected<std::filesystem::path, std::string> canonical_path(
    const std::filesystem::path& path);

// The canonical project folder of an absolute path text (used unchanged,
// never trimmed) that names an existing folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> project_dir(std::string_view path);

// The canonical path of an existing entry inside the project folder. An
// empty relative path (or "." or "./") gives the project folder itself.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_inside(
    const std::filesystem::path& project, std::string_view relative);

// The place of an entry about to be made: the canonical parent folder
// (missing levels created, only once the existing part is checked inside)
// joined with the last name as written. See prepare_new.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_new_inside(
    const std::filesystem::path& project, std::string_view relative);

// A file path relative to a repository checked by its text alone: not
// blank, not absolute, no ".." component.
[[nodiscard]] std::expected<void, std::string> validate_repo_file(std::string_view relative);

// The modification time in milliseconds since 1970-01-01T00:00:00Z, rounded
// down; nothing for a time before the epoch.
std::optional<std::uint64_t> modified_ms(const struct stat& info);

}  // namespace zendrik::workbench
