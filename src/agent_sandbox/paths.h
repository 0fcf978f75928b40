// Trust checks for the paths a sandboxed command sees: the project folder
// (its only writable folder besides the private scratch) and the system
// folders, files and tools that are mounted or run. Each check returns at
// its first failure with a Russian text for the user. Synchronous file-system
// work on the caller's thread; no shared state.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::agent_sandbox {

namespace text {
inline constexpr std::string_view kPathChanged =
    "каноническая папка проекта изменилась; подтвердите команду снова";
inline constexpr std::string_view kHomeBoundary =
    "не удалось установить безопасную границу домашней папки";
inline constexpr std::string_view kNeedsOwnFolder =
    "для команды нужна отдельная папка проекта, не домашняя/системная папка или данные приложения";
inline constexpr std::string_view kPrivateOverlap =
    "папка проекта пересекается с приватными настройками или учётными данными";
inline constexpr std::string_view kSystemFolder =
    "системную папку нельзя использовать как записываемый проект команды";
inline constexpr std::string_view kAppFolder =
    "папку установленного приложения нельзя использовать как записываемый проект";
inline constexpr std::string_view kPickSpecificFolder =
    "для команды выберите конкретную папку проекта";
inline constexpr std::string_view kRootRefused = "агентные команды от root не поддерживаются";
inline constexpr std::string_view kBadFsPath = "некорректный путь для проверки файловой системы";
inline constexpr std::string_view kNoFsBoundary =
    "не удалось установить границу локальной файловой системы";
inline constexpr std::string_view kUnsupportedFs =
    "команде нужна поддерживаемая локальная файловая система; сетевые, FUSE и неизвестные "
    "хранилища запрещены";
inline constexpr std::string_view kCannotCheckContent = "не удалось проверить содержимое проекта";
inline constexpr std::string_view kTooComplex =
    "проект слишком большой или сложный для безопасной проверки команды";
inline constexpr std::string_view kWalkLimit =
    "превышена граница безопасной проверки проекта; команда не запущена";
inline constexpr std::string_view kCannotReadTree =
    "не удалось безопасно прочитать структуру проекта";
inline constexpr std::string_view kContentChanged = "содержимое проекта изменилось или недоступно";
inline constexpr std::string_view kNestedMount =
    "в проекте есть вложенное подключение другой файловой системы; команда не запущена";
inline constexpr std::string_view kHardLinks =
    "в проекте есть жёсткие ссылки на общие файлы; для команды нужна самостоятельная копия проекта";
inline constexpr std::string_view kSetuid =
    "в проекте есть setuid/setgid файл; команда не запущена";
inline constexpr std::string_view kSpecialFile =
    "в проекте есть сокет, канал или устройство; команда не запущена";
inline constexpr std::string_view kSystemMissing = "системный компонент изоляции не найден";
inline constexpr std::string_view kSystemUncheckable = "не удалось проверить системный компонент";
inline constexpr std::string_view kSystemWritable =
    "системный компонент изоляции доступен для изменения непривилегированным пользователем";
inline constexpr std::string_view kBadPathText =
    "изоляция не поддерживает путь с управляющими или не-UTF-8 символами";
}  // namespace text

// Bounds of the content walk.
struct WalkLimits {
  std::size_t max_entries = 200'000;
  int max_depth = 128;
  std::chrono::nanoseconds max_time = std::chrono::seconds(10);
};

// What the walk found that the confinement treats specially: every entry
// named ".git" that is a folder or a regular file, and the repository
// folders that a ".git" file ("gitdir: ...") or link names inside the
// project. All absolute, free of links, in the order met.
struct ProjectContent {
  std::vector<std::filesystem::path> git_entries;
};

// The path as text when it is valid UTF-8 without control characters.
[[nodiscard]] std::expected<std::string, std::string> path_text(const std::filesystem::path& path);

// Success when the path lies on ext2/3/4, tmpfs, XFS, ramfs, Btrfs or F2FS.
[[nodiscard]] std::expected<void, std::string> validate_local_filesystem(
    const std::filesystem::path& path);

// The canonical path when it and every ancestor up to "/" is no link, not
// writable by group or others, owned by root, on a supported filesystem.
[[nodiscard]] std::expected<std::filesystem::path, std::string> system_path(
    const std::filesystem::path& path);

// True when one path starts with the other, whole components compared (a
// trailing "/" is no component).
bool intersects(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `path` is `prefix` or lies inside it, whole components compared.
bool starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

// The project folder checks: path form, home, placement, user, filesystem
// and the content walk (links never followed, one entry count).
[[nodiscard]] std::expected<ProjectContent, std::string> validate_project_root(
    const std::filesystem::path& project, const WalkLimits& limits = {});

// The content walk alone (the last step of validate_project_root).
[[nodiscard]] std::expected<ProjectContent, std::string> walk_project(
    const std::filesystem::path& project, const WalkLimits& limits = {});

}  // namespace zendrik::agent_sandbox
