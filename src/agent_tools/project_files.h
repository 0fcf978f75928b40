// The agents' confined file operations on a project folder: the project's
// real folder, a confined path inside it, a bounded text search, and an
// exact-fragment edit. Messages are Russian sentences for the user; none of
// these operations holds state.
#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::agent_tools {

namespace text {
inline constexpr std::string_view kFileNotFound = "файл не найден: {}";
inline constexpr std::string_view kEmptyQuery = "пустой запрос";
inline constexpr std::string_view kNameMatchText = "(имя файла)";
inline constexpr std::string_view kNewTextTooLarge =
    "Слишком большое содержимое за один вызов ({} КБ, лимит 32 КБ). Запиши файл частями: "
    "первый вызов mode=\"overwrite\", следующие — mode=\"append\".";
inline constexpr std::string_view kFileTooLargeToEdit = "файл слишком большой для правки";
inline constexpr std::string_view kNotText = "файл не текстовый";
inline constexpr std::string_view kNoOldText = "не указан текст, который нужно заменить";
inline constexpr std::string_view kOldTextMissing =
    "текст не найден в {}. Прочитайте файл заново и скопируйте фрагмент точно, с пробелами и "
    "отступами.";
inline constexpr std::string_view kOldTextRepeated =
    "текст встречается в {} {} раз(а). Возьмите фрагмент длиннее, чтобы он был единственным, "
    "или замените все вхождения.";
}  // namespace text

inline constexpr std::chrono::seconds kSearchBudget{8};
inline constexpr std::size_t kSearchFiles = 20'000;
inline constexpr std::size_t kSearchMatches = 200;
inline constexpr std::uint64_t kSearchFileBytes = 2'097'152;
inline constexpr std::size_t kMatchTextChars = 200;
inline constexpr std::size_t kNewTextBytes = 32'768;
inline constexpr std::uint64_t kEditFileBytes = 2'097'152;

// The canonical folder of an absolute path naming an existing folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> project_root(std::string_view path);

// The canonical path of an existing entry inside `root`; an empty relative
// path is the root itself. Absolute paths and any ".." component are
// refused, even where ".." would stay inside.
[[nodiscard]] std::expected<std::filesystem::path, std::string> inside(
    const std::filesystem::path& root, std::string_view relative);

// The first `max_chars` characters of the text (platform::cut_chars: an
// ill-formed byte counts as one character, a cut never ends inside one).
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// {"limited","matches":[{"line","path","text"}],"query"}: the query in the
// names and lines of the project's files (case-insensitive with the full
// Unicode lower case), depth first from the root or a subfolder, never
// entering the dependency, build and cache folders, bounded by time,
// examined files and matches. Entries are opened beneath their folder
// without following links, so nothing outside the project is read.
[[nodiscard]] std::expected<boost::json::object, std::string> project_search(
    std::string_view path, std::string_view query, const std::optional<std::string>& subfolder);

// Replaces the only occurrence of `old_text` (or every one) in a text file of
// at most 2 MiB and answers {"change","full","path","replaced"[,"syntax"]}.
// The file is replaced through a temporary file and a rename, keeping its
// mode; a file with other hard links is rewritten in place so that its
// other names see the change.
[[nodiscard]] std::expected<boost::json::object, std::string> project_edit_file(
    std::string_view path, std::string_view relative, std::string_view old_text,
    std::string_view new_text, bool replace_all);

}  // namespace zendrik::agent_tools
