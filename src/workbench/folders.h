// Folder operations: one level of a project folder, a new folder inside a
// project, a new folder anywhere (for the main window only), and the
// user's "Zendrik" folder in Documents.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "lib/app_context.h"

namespace zendrik::workbench {

inline constexpr std::string_view kNotAFolder = "это не папка";
inline constexpr std::string_view kWindowUnverified = "не удалось проверить окно приложения";
inline constexpr std::string_view kMainWindowOnly =
    "создание папок доступно только в основном локальном окне приложения";
inline constexpr std::string_view kBadNewFolder = "укажите абсолютный путь новой папки, без ~ и ..";
inline constexpr std::string_view kExistsNotFolder =
    "по этому пути уже существует файл или символическая ссылка";

// Most entries one listing takes; the cut comes before sorting.
inline constexpr std::size_t kListLimit = 2000;

// One level of a folder of the project (blank `relative`: the project
// folder): at most kListLimit entries {"dir","name","path","size"}, ".git"
// left out, links not followed (a link has "dir" false and "size" null),
// folders first, then by the names' Unicode lower case.
[[nodiscard]] std::expected<boost::json::array, std::string> project_list_dir(
    std::string_view path, std::string_view relative);

// A new folder inside the project: {"full","path"}. An existing folder is
// fine; a symbolic link at the new name is refused (kLinkRefused).
[[nodiscard]] std::expected<boost::json::object, std::string> project_make_dir(
    std::string_view path, std::string_view relative);

// A new folder at an absolute path, only for the main web view on the
// interface's own page: {"created","full"}.
[[nodiscard]] std::expected<boost::json::object, std::string> filesystem_make_dir(
    const Caller& caller, std::string_view path);

// <home>/Documents/Zendrik (or <home>/Zendrik without a Documents folder),
// created when missing; the path as built.
[[nodiscard]] std::expected<std::string, std::string> documents_folder();

}  // namespace zendrik::workbench
