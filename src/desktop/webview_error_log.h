// The web view's error log: each error the interface reports becomes one
// line of "webview-errors.log" in the log folder, so the user can send it
// with the other logs. The file is private (0600 in a 0700 folder) because
// reports carry chat text and paths, and it starts over once it has grown
// past 1 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/command_table.h"

namespace zendrik::desktop {

inline constexpr std::string_view kWebviewErrorLogName = "webview-errors.log";
// A file above this size is deleted before the next line goes in.
inline constexpr std::uintmax_t kWebviewErrorLogLimitBytes = 1'048'576;
// The most characters of a message a line keeps.
inline constexpr std::size_t kWebviewErrorMaxChars = 8'000;

// "unix:{seconds} v{version} {text}\n": the text is the message's first
// kWebviewErrorMaxChars characters with every line feed then written as
// " ⏎ ", so one report stays on one line.
std::string webview_error_line(std::int64_t unix_seconds, std::string_view message);

// Appends the message's line to the log in `folder` (made private when
// missing). A file above the limit is deleted first; failing to read its
// size or to delete it is ignored. The check, the deletion and the append
// run under one lock, so no line appended by a parallel report is lost with
// a deleted file. Fails with the system's error text; a link at the file's
// name is refused.
[[nodiscard]] std::expected<void, std::string> append_webview_error(
    const std::filesystem::path& folder, std::string_view message);

// webview_error_log: the report goes to the log folder of platform::log_dir().
void register_webview_error_log_commands(CommandTable& table);

}  // namespace zendrik::desktop
