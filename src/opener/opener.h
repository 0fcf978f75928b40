#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zendrik::opener {

// Hands a URI (a web or mail link, a custom scheme) to the desktop's default
// application for it. Success means the handler was started; nothing waits
// for the opened program. The error is the desktop's own message.
[[nodiscard]] std::expected<void, std::string> open_uri(std::string_view uri);

// Opens a local folder or file with its default application (the file
// manager for a folder), passing it as a file:// URI.
[[nodiscard]] std::expected<void, std::string> open_path(const std::filesystem::path& path);

// Sends the user to a page in the desktop's own web browser (a sign-in
// page, for one). The URL is neither checked nor changed.
[[nodiscard]] std::expected<void, std::string> open_in_new_browser_window(std::string_view url);

}  // namespace zendrik::opener
