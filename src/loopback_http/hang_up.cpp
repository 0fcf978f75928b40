#include "loopback_http/hang_up.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>

namespace zendrik::loopback_http {
namespace {

// Dropped per call at most, so a client that keeps sending cannot hold the
// caller here; the rest is dropped on the next call.
constexpr int kMaxDroppedReads = 16;

}  // namespace

bool client_left(int connection) {
  std::array<char, 4096> buffer{};
  for (int reads = 0; reads < kMaxDroppedReads;) {
    ssize_t n = ::recv(connection, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      ++reads;
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
  return false;
}

}  // namespace zendrik::loopback_http
