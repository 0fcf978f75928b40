// Copying a child's output into its log file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <future>
#include <string_view>

#include "platform/unique_fd.h"

namespace zendrik::runtime_manager {

// The size of one read of a log-copy thread.
inline constexpr std::size_t kLogChunk = 4096;

// Appends the bytes to the file: creates its folder (0777 before the umask)
// and the file (0666) when missing, opens it for appending, writes, closes.
// Every error is ignored: a log that cannot be written loses these bytes.
void append_runtime_log(const std::filesystem::path& path, std::string_view bytes);

// Starts one detached thread that reads the stream in chunks of up to
// 4,096 bytes and appends each chunk as read (not split at lines) with
// append_runtime_log, until the end of the stream or a read error; then
// the stream is closed. Returns at once. When no thread can be started the
// stream is closed at once, so the child sees a closed pipe instead of one
// that fills up and blocks it. The answer becomes ready once the stream has
// ended and every byte read is in the log (at once when no thread started):
// a caller that saw the child end waits on it before reading the log's tail.
std::shared_future<void> pipe_to_runtime_log(platform::UniqueFd stream, std::filesystem::path path);

}  // namespace zendrik::runtime_manager
