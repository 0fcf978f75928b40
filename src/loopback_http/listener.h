// The loopback listener both model proxies run: one socket on 127.0.0.1 with
// a port the system picks, one accept thread and one thread per connection,
// kept for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace zendrik::loopback_http {

// Serves one accepted connection; the listener closes it afterwards.
using ConnectionHandler = std::function<void(int connection)>;

// Binds, listens and starts the accept thread; gives the bound port or the
// system's error text (nothing keeps running after a failure). At most
// `max_connections` are served at once: beyond that the accept thread waits
// for one to finish. Accepted sockets get TCP_NODELAY, since answers are
// written in small pieces (stream events) that must not wait for an ACK.
[[nodiscard]] std::expected<std::uint16_t, std::string> start_loopback_listener(
    ConnectionHandler handler, std::size_t max_connections);

}  // namespace zendrik::loopback_http
