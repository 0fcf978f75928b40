/*
 * Opens listening TCP sockets and reads back the port they hold. A caller that binds port 0 learns
 * the system's choice by passing the new socket to bound_port. Failures come back as the text for
 * errno, with no socket handed out.
 */
#include "loopback_http/bind.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <system_error>

namespace zendrik::loopback_http {

[[nodiscard]] std::expected<platform::UniqueFd, std::string> bind_and_listen(
    const sockaddr* address, socklen_t length, const ListenOptions& options) {
  platform::UniqueFd fd(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(std::system_category().message(errno));
  if (options.reuse_address) {
    const int on = 1;
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  // listen runs only if bind succeeded, so errno belongs to the call that failed; its text is
  // built before `fd` is destroyed.
  if (::bind(fd.get(), address, length) != 0 || ::listen(fd.get(), options.backlog) != 0) {
    return std::unexpected(std::system_category().message(errno));
  }
  return fd;
}

[[nodiscard]] std::expected<platform::UniqueFd, std::string> bind_loopback(
    std::uint16_t port, const ListenOptions& options) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return bind_and_listen(reinterpret_cast<const sockaddr*>(&address), sizeof address, options);
}

[[nodiscard]] std::expected<std::uint16_t, std::string> bound_port(int socket) {
  // Large enough for either address family; ss_family then tells which layout holds the port.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return std::unexpected(std::system_category().message(errno));
  }
  return bound.ss_family == AF_INET6
             ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
             : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

}  // namespace zendrik::loopback_http
