// The user desktop entry that makes this program the handler of its URL
// schemes, and the Desktop Entry quoting of a program path in `Exec`.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zendrik::single_instance {

// A program path as one `Exec` argument: kept byte for byte when it holds
// no reserved character, else wrapped in double quotes with `"`, `` ` ``,
// `$` and `\` escaped; `%` is always written `%%`. The result is also
// escaped as a string value (backslashes doubled, control characters as
// \n, \t, \r), as the key's value needs.
std::string exec_quoted(std::string_view program);

// The entry's text for `program` (Exec=<program> %u, both schemes).
std::string url_handler_entry(std::string_view program);

// The program the desktop should start: $APPIMAGE when set, else
// `executable` (resolved at start).
std::filesystem::path handler_program(const std::filesystem::path& executable);

// The entry's file: $XDG_DATA_HOME (absolute only, else ~/.local/share)
// /applications/<identifier>.desktop.
std::filesystem::path url_handler_entry_path();

// Writes the entry and makes it the default handler of both schemes.
// Fails with the first error; callers ignore it.
[[nodiscard]] std::expected<void, std::string> register_url_schemes(
    const std::filesystem::path& executable);

}  // namespace zendrik::single_instance
