#include "runtime_manager/os_release.h"

#include "platform/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zendrik::runtime_manager {

namespace {

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;  // a folder (EISDIR) or a read error
    }
  }
  ::close(fd);
  return content;
}

}  // namespace

std::optional<std::string> os_release_field(const std::filesystem::path& file,
                                            std::string_view prefix) {
  std::optional<std::string> content = read_whole_file(file);
  if (!content || !platform::is_valid_utf8(*content)) return std::nullopt;
  std::string_view rest = *content;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(prefix)) continue;
    std::string_view value = platform::trim(line.substr(prefix.size()));
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace zendrik::runtime_manager
