// Private working folders of chats without a project folder, under the
// application data folder:
//   <data>/chat-workspaces/<sha256(account)>/<sha256(chat id)>/files
// Each level below the data folder is created with mode 0700 and must be a
// real directory; a symbolic link there is refused, never followed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zendrik::workbench::chat_workspace {

inline constexpr std::string_view kInvalidIdentity = "Invalid chat workspace identity";
inline constexpr std::string_view kDataUnavailable = "Application data directory is unavailable";
inline constexpr std::string_view kCannotCreate = "Cannot create chat workspace";
inline constexpr std::string_view kCannotInspect = "Cannot inspect chat workspace";
inline constexpr std::string_view kNotADirectory =
    "Chat workspace must be a real directory, not a link";
inline constexpr std::string_view kPreparationFailed = "Chat workspace preparation failed";

// The folder name of an account key or chat identifier: the lower-case
// SHA-256 of its bytes as given. Refused (kInvalidIdentity) when longer than
// 1,024 bytes, blank after trimming, not UTF-8, or holding a control
// character (U+0000..U+001F, U+007F..U+009F).
[[nodiscard]] std::expected<std::string, std::string> identity(std::string_view identifier);

// Creates (or finds) the chat's "files" folder beneath `root`, one level at a
// time beneath the descriptor of the level above; its path.
[[nodiscard]] std::expected<std::filesystem::path, std::string> ensure_at(
    const std::filesystem::path& root, std::string_view account, std::string_view chat_id);

}  // namespace zendrik::workbench::chat_workspace

namespace zendrik::workbench {

// ensure_at beneath the shell's application data folder (created with its
// parents when missing); the path as text, invalid UTF-8 repaired.
[[nodiscard]] std::expected<std::string, std::string> chat_workspace_ensure(
    std::string_view account, std::string_view chat_id);

}  // namespace zendrik::workbench
