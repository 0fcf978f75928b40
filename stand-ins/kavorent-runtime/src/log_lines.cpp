#include "log_lines.h"

#include <unistd.h>

#include <cerrno>

namespace zendrik::runtime_stand_in {

void LogLines::out(std::string_view line) {
  write(STDOUT_FILENO, line);
}
void LogLines::err(std::string_view line) {
  write(STDERR_FILENO, line);
}

void LogLines::write(int fd, std::string_view line) {
  std::lock_guard lock(mutex_);
  std::string text(line);
  text.push_back('\n');
  // Straight to the descriptor: nothing buffered is lost when the runtime
  // ends with _exit, and a pipe reader sees each line as it is written.
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  lines_.emplace_back(line);
  if (lines_.size() > kKept) lines_.pop_front();
}

std::vector<std::string> LogLines::last(std::size_t n) const {
  std::lock_guard lock(mutex_);
  n = std::min(n, lines_.size());
  return {lines_.end() - static_cast<std::ptrdiff_t>(n), lines_.end()};
}

}  // namespace zendrik::runtime_stand_in
