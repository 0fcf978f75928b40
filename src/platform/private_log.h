// Appending lines to private log files: the folder and its missing parents
// are created 0700, the file is opened without following a link and created
// 0600, and one older generation ".1" is kept. Callers that hold the file
// open between lines use the folder and open steps on their own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

namespace zendrik::platform {

// The step at which an append stopped.
enum class AppendStep { Folder, Rotate, Open, Write };

// Creates the folder and every missing parent, each 0700; true when the
// folder exists as a directory afterwards.
bool make_private_folder(const std::filesystem::path& folder);

// Opens the file for appending (O_WRONLY|O_APPEND|O_CREAT|O_NOFOLLOW|O_CLOEXEC,
// 0600); -1 when it cannot be opened, a link at its name included.
int open_private_append(const std::filesystem::path& file);

// Under the caller's lock: opens the file (making its folder when missing),
// moves it to ".1" and opens a new one when its size is above `rotate_above`
// bytes, writes `line` with one write and closes it. A file whose size
// cannot be read is not rotated. A failed rotation appends nothing.
[[nodiscard]] std::expected<void, AppendStep> append_private_line(const std::filesystem::path& file,
                                                                  std::string_view line,
                                                                  std::uintmax_t rotate_above);

}  // namespace zendrik::platform
