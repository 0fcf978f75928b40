// Saving a file that the interface produced (a board export, a letter, a chat
// as Markdown) into the user's Downloads folder without replacing anything.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zendrik::memory_store {

// The proposed name made into one path component: slashes, colons,
// backslashes and control characters become "_", White_Space is trimmed
// from both ends, then every leading dot goes. Empty when nothing is left.
std::string clean_export_name(std::string_view proposed);

// "stem (n).ext" for the cleaned name: the extension is what follows the
// last dot (a name ending in a dot keeps the dot alone), a name without a
// dot gets only the number.
std::string numbered_export_name(std::string_view cleaned, unsigned number);

// Cleans the name, decodes the strict standard base64, creates `folder`
// with its parents and writes the bytes to the first free name of
// name, "stem (2).ext", "stem (3).ext", ... Each candidate is created
// exclusively and never through a symbolic link, so nothing that exists,
// or appears meanwhile, is replaced; a failed write removes the file this
// call created. Answers the full path (ill-formed UTF-8 as U+FFFD).
[[nodiscard]] std::expected<std::string, std::string> save_export(
    const std::filesystem::path& folder, std::string_view file_name, std::string_view data_base64);

// The command: save_export into $HOME/Downloads (./Downloads without HOME).
[[nodiscard]] std::expected<std::string, std::string> draw_export_save(std::string file_name,
                                                                       std::string data_base64);

}  // namespace zendrik::memory_store
