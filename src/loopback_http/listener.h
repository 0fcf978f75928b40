// The loopback listener both model proxies run: one socket on 127.0.0.1 with
// a port the system picks, served by a pool of threads that each accept a
// connection and serve it themselves, kept for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace zendrik::loopback_http {

// Serves one accepted connection; the listener closes it afterwards.
using ConnectionHandler = std::function<void(int connection)>;

// Binds, listens and starts the first serving thread; gives the bound port
// or the system's error text (nothing keeps running after a failure).
//
// A thread that accepts a connection serves it on the spot: no hand-over to
// another thread, no thread started for it. When it was the last thread
// waiting in accept, it first starts another, so the next connection is
// accepted meanwhile; once done it goes back to accept, or ends when enough
// others wait there already. So at most `max_connections` are served at
// once: beyond that, connections wait in the listen queue until one ends.
// Accepted sockets get TCP_NODELAY, since answers are written in small
// pieces (stream events) that must not wait for an ACK.
[[nodiscard]] std::expected<std::uint16_t, std::string> start_loopback_listener(
    ConnectionHandler handler, std::size_t max_connections);

}  // namespace zendrik::loopback_http
