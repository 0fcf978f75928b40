/*
 * Opens loopback listeners that accept connections and then leave them silent.
 * start_hang_listeners() gets a listening socket from listen_on() for each address family and
 * gives it to a detached hold_connections() thread. IPv4 comes first because its failure ends the
 * start, whereas the IPv6 listener is optional.
 */
#include "hang_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "log_lines.h"

namespace zendrik::runtime_stand_in {
namespace {

// On success the caller owns the returned descriptor; on failure it is closed here and the
// system's error text is returned.
std::expected<int, std::string> listen_on(int family, std::uint16_t port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int rc;
  if (family == AF_INET) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    addr.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0 || ::listen(fd, 128) != 0) {
    // The text is taken before close(), which may overwrite errno.
    std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}

void hold_connections(int listener) {
  std::vector<int> held;  // kept open until the process ends
  while (true) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // The vector holds plain integers, so even when this function returns, the accepted
      // connections stay open.
      held.push_back(fd);
    } else if (errno != EINTR && errno != ECONNABORTED) {
      // An interrupted call or a client that left early is retried; another error, such as running
      // out of descriptors, ends this accept thread.
      return;
    }
  }
}

}  // namespace

std::expected<void, std::string> start_hang_listeners(std::uint16_t port, LogLines& log) {
  auto v4 = listen_on(AF_INET, port);
  if (!v4)
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                           v4.error());
  std::thread(hold_connections, *v4).detach();
  if (auto v6 = listen_on(AF_INET6, port)) {
    std::thread(hold_connections, *v6).detach();
  } else {
    log.err("kavorent-runtime: not listening on [::1]:" + std::to_string(port) + ": " + v6.error());
  }
  return {};
}

}  // namespace zendrik::runtime_stand_in
