// Project files as whole byte strings, carried as padded standard base64:
// read with their size and modification time, and written whole.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace zendrik::workbench {

// Largest file read or written whole (64 MiB; exactly this is accepted).
inline constexpr std::uint64_t kBytesCap = 67'108'864;
inline constexpr std::string_view kBytesTooLargeToRead =
    "файл больше 64 МБ — откройте его в другой программе";
inline constexpr std::string_view kCorruptFileData = "повреждённые данные файла";
inline constexpr std::string_view kFileTooLarge = "файл слишком большой";

// {"base64","modified","size"}: the file judged by its opened descriptor
// (a regular file of at most kBytesCap bytes), read once and encoded
// straight into the answer's string.
[[nodiscard]] std::expected<boost::json::object, std::string> project_read_bytes(
    std::string_view path, std::string_view relative);

// Decodes strictly and checks the size before anything about the paths, then
// writes the file whole beneath its folder (missing parents created; a link
// at the last name refused). {"bytes","full","path"}.
[[nodiscard]] std::expected<boost::json::object, std::string> project_write_bytes(
    std::string_view path, std::string_view relative, std::string_view base64);

// Replaces the file `name` of the folder whole: through a temporary file
// renamed over it, keeping an existing file's permission bits (a new file
// gets 0666 less the umask). A file with more than one hard link, or one in
// a folder that refuses new entries, is truncated and written in place so
// that the file itself changes. A link at `name` is refused.
[[nodiscard]] std::expected<void, std::string> replace_whole(int folder_fd, const std::string& name,
                                                             std::string_view bytes);

}  // namespace zendrik::workbench
