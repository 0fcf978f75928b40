#include "runtime_manager/runtime_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

namespace zendrik::runtime_manager {

void append_runtime_log(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!file) return;
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::shared_future<void> pipe_to_runtime_log(platform::UniqueFd stream,
                                             std::filesystem::path path) {
  auto copy = [](platform::UniqueFd in, std::filesystem::path log, std::promise<void> copied) {
    char buffer[kLogChunk];
    while (true) {
      const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // end of stream or a read error
      append_runtime_log(log, std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    in.reset();
    copied.set_value();
  };
  std::promise<void> copied;
  std::shared_future<void> done = copied.get_future().share();
  try {
    std::thread(copy, std::move(stream), std::move(path), std::move(copied)).detach();
  } catch (const std::system_error&) {
    // No thread: the stream (if it was not moved yet) closes with this
    // frame, and nothing more will reach the log.
    std::promise<void> nothing;
    nothing.set_value();
    return nothing.get_future().share();
  }
  return done;
}

}  // namespace zendrik::runtime_manager
