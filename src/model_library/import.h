// Adding another application's model file to the runtime's models folder:
// the file is linked into a folder of its own below "imported", never
// copied, and that folder is handed to the runtime's import from a folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zendrik::model_library {

// Upper bound on the folders one import tries: the safe name, then the
// safe name with "-2" … "-100" when each already holds another file.
inline constexpr int kMaxImportFolders = 100;

// `name` as one file-name component: ASCII letters, digits, "-", "." and "_"
// stay, every other character becomes "-"; then leading "-" and "." and
// trailing "-" are removed, so that no name means the folder itself or its
// parent. May be empty.
std::string safe_file_name(std::string_view name);

// What a link path holds after link_or_error.
enum class LinkOutcome {
  Linked,    // the source's file: linked now, or found there already
  Occupied,  // another file, left alone
};

// Makes `target` name the source's file: a hard link (the source's links
// followed), else (another file system, say) a symbolic link to the
// source's absolute path. A target that already is the same file (device
// and inode, links followed) is left as it is. Errors: "Не удалось
// сослаться на файл модели: {}" with the system's text of the symbolic
// link's failure (a dangling link at the target gives the text of an
// existing file).
[[nodiscard]] std::expected<LinkOutcome, std::string> link_or_error(
    const std::filesystem::path& source, const std::filesystem::path& target);

// Links the model file `path` into models_dir / "imported" (/ "ollama" with
// needs_link) / the safe name of `name`, or the first of "<safe name>-2" …
// that is free or holds the same file, and gives that folder. With
// needs_link the link is named "<safe name>.gguf" (Ollama blobs have no
// such name), otherwise it keeps the file's own name. Errors, in the order
// checked: "Файл модели не найден: {path}" (not a regular file), the
// system's text of a folder that cannot be created, "у файла нет имени",
// link_or_error's text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> prepare_import(
    const std::string& path, std::string_view name, bool needs_link,
    const std::filesystem::path& models_dir);

}  // namespace zendrik::model_library
