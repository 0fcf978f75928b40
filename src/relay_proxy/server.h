// The relay's loopback server: one listener on 127.0.0.1 with a port the
// system picks, served by the loopback listener's pool of threads (each
// accepts a connection and serves it), started by the first registration and
// kept for the life of the process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace zendrik::relay_proxy {

struct RelayState;

// Connections served at once; beyond this the next connection waits in the
// listen queue until one finishes.
inline constexpr std::size_t kMaxConnections = 256;
// How long the reader waits for each next byte of a request.
inline constexpr std::chrono::seconds kRequestReadIdle{30};
// The provider client: connecting (name, TCP, TLS) ...
inline constexpr std::chrono::seconds kConnectTimeout{20};
// ... and the wait for the response head and for each next body byte. There
// is deliberately no bound on the whole exchange: a live stream may run
// longer than this as long as it keeps sending.
inline constexpr std::chrono::seconds kProviderWait{600};

// Starts the relay's server once and gives its port. Concurrent first calls
// start one server: the port slot stays locked for the whole start. The
// server's threads keep the state alive.
[[nodiscard]] std::expected<std::uint16_t, std::string> ensure(
    const std::shared_ptr<RelayState>& relay);

}  // namespace zendrik::relay_proxy
