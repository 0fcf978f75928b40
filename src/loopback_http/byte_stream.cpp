/*
 * Moves bytes from a socket or a fixed text into the caller's buffer, and from the caller to a
 * socket. The socket reader polls before it receives, up to a deadline. The writer sends first and
 * polls only when the socket is full, with no time limit.
 */
#include "loopback_http/byte_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace zendrik::loopback_http {

[[nodiscard]] std::expected<std::size_t, std::string> SocketSource::read(std::span<char> buffer) {
  using Clock = std::chrono::steady_clock;
  // Set once per call, so interrupted or fruitless waits do not extend the limit.
  const auto deadline = Clock::now() + idle_;
  for (;;) {
    // Rounding up keeps a remainder of 0.4 ms as 1; truncating to 0 would time out early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected("read timed out");
    pollfd pfd{fd_.get(), POLLIN, 0};
    // poll takes an int, so one wait is capped at 1 << 30 ms; a longer idle time goes round the
    // loop again.
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::system_category().message(errno));
    }
    if (ready == 0) continue;  // the deadline check above decides
    const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return std::unexpected(std::system_category().message(errno));
  }
}

bool SocketSink::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd_, POLLOUT, 0};
      if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

[[nodiscard]] std::expected<std::size_t, std::string> MemorySource::read(std::span<char> buffer) {
  std::size_t n = std::min(buffer.size(), rest_.size());
  // At least 1, because 0 before the end would read as the end of the stream.
  if (next_piece_) n = std::min(n, std::max<std::size_t>(next_piece_(), 1));
  if (n > 0) std::memcpy(buffer.data(), rest_.data(), n);
  rest_.remove_prefix(n);
  return n;
}

}  // namespace zendrik::loopback_http
