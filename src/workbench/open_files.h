// Handing project documents and folders to the desktop, and the native
// folder chooser for picking a project folder.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik {
class AppHandle;
}

namespace zendrik::workbench {

inline constexpr std::string_view kOpenNotFound = "файл не найден";
inline constexpr std::string_view kOpenNotInProject = "файл не найден в папке проекта";
inline constexpr std::string_view kOpenUnsupported =
    "этот формат не поддерживает открытие в приложении системы";
inline constexpr std::string_view kOpenFailedPrefix = "не удалось открыть файл: ";
inline constexpr std::string_view kRevealNotFound = "Папка проекта не найдена";
inline constexpr std::string_view kChooseProjectTitle = "Выберите рабочую папку проекта";

// Whether a file name's extension, ASCII lower-cased, is one of the document,
// table, presentation and archive kinds the desktop may open. A name without
// a "." after its first character, or with an extension that is not UTF-8,
// has none.
bool is_openable_name(std::string_view name);

// Opens a regular file of the project (its links resolved, still inside the
// project) with the desktop's default application, when its kind is openable.
[[nodiscard]] std::expected<bool, std::string> project_open_file(std::string_view path,
                                                                 std::string_view relative);

// Shows an existing absolute folder (blanks around it ignored) in the
// desktop's file manager. Any folder will do, not only a project.
[[nodiscard]] std::expected<bool, std::string> project_reveal(std::string_view path);

// The folder the user picks in the native chooser; the empty text when the
// chooser is cancelled. Never fails. The chooser starts in `current` (the
// project's folder, so a change starts where the project is) when that is
// an existing absolute folder, else in the home folder.
[[nodiscard]] std::expected<std::string, std::string> project_choose_folder(
    AppHandle& app, const std::optional<std::string>& current = std::nullopt);

}  // namespace zendrik::workbench
