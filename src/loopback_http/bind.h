// Opening a listening TCP socket: the step that the accept-thread listener
// (listener.h) and the browser sign-in's one-shot callback share.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <string>

#include "platform/unique_fd.h"

namespace zendrik::loopback_http {

struct ListenOptions {
  int backlog = SOMAXCONN;
  // SO_REUSEADDR, so that a fixed port binds again while the last
  // connection on it is still in TIME_WAIT.
  bool reuse_address = false;
};

// Opens a blocking, close-on-exec stream socket of the address's family,
// binds it to `address` and listens. Gives the socket or the system's error
// text; nothing stays open after a failure.
[[nodiscard]] std::expected<platform::UniqueFd, std::string> bind_and_listen(
    const sockaddr* address, socklen_t length, const ListenOptions& options = {});

// bind_and_listen on 127.0.0.1 and `port` (0: the system picks one).
[[nodiscard]] std::expected<platform::UniqueFd, std::string> bind_loopback(
    std::uint16_t port, const ListenOptions& options = {});

// The port a bound IPv4 or IPv6 socket has, or the system's error text.
[[nodiscard]] std::expected<std::uint16_t, std::string> bound_port(int socket);

}  // namespace zendrik::loopback_http
