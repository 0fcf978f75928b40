/*
 * Treats the bytes of a single recv as the whole request and picks the target out of them; no
 * state is kept between the two functions.
 */
#include "loopback_http/one_read.h"

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace zendrik::loopback_http {
namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> read_once(int connection,
                                                                std::size_t max_bytes) {
  std::string bytes(max_bytes, '\0');
  const ssize_t got = ::recv(connection, bytes.data(), bytes.size(), 0);
  if (got < 0) return std::unexpected(std::system_category().message(errno));
  // A recv of 0 bytes, the end of the stream, leaves "" here, a success and not an error.
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

std::optional<std::string> first_line_target(std::string_view bytes) {
  const std::string_view line = bytes.substr(0, bytes.find('\n'));
  std::size_t word = 0;
  std::size_t i = 0;
  // "GET /cb?x=1 HTTP/1.1" passes "GET" as word 0 and returns "/cb?x=1" as word 1.
  while (i < line.size()) {
    while (i < line.size() && is_ascii_space(line[i])) ++i;
    if (i == line.size()) break;
    std::size_t end = i;
    while (end < line.size() && !is_ascii_space(line[end])) ++end;
    if (word == 1) return std::string(line.substr(i, end - i));
    ++word;
    i = end;
  }
  return std::nullopt;
}

}  // namespace zendrik::loopback_http
