#include "support/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <stdexcept>

namespace zendrik::test {

namespace {

// Binds (without listening) a loopback socket of `family` to `port`; the
// descriptor, or -errno.
int bind_loopback(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  int rc;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

// The first port of the kernel's own range (32768 unless configured).
int first_ephemeral_port() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (range >> low && low > 0) return low;
  return 32768;
}

}  // namespace

std::uint16_t free_loopback_port() {
  // Above the ports services are configured on, below the kernel's range.
  constexpr int kLowest = 10000;
  const int highest = first_ephemeral_port() - 1;
  if (highest < kLowest) throw std::runtime_error("no ports below the ephemeral range");
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(kLowest, highest);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(pick(random));
    const int v4 = bind_loopback(AF_INET, port);
    if (v4 == -EADDRINUSE) continue;
    if (v4 < 0) throw std::runtime_error("cannot bind 127.0.0.1");
    const int v6 = bind_loopback(AF_INET6, port);
    ::close(v4);
    if (v6 >= 0) ::close(v6);
    // ::1 taken by someone else: try another; no IPv6 at all: fine.
    if (v6 >= 0 || v6 != -EADDRINUSE) return port;
  }
  throw std::runtime_error("no free loopback port");
}

}  // namespace zendrik::test
