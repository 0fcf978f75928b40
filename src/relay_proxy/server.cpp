/*
 * Starts the loopback server on the first successful call of ensure and answers later calls with
 * the stored port. The connections share one HTTP client, built during that start.
 */
#include "relay_proxy/server.h"

#include "http/client.h"
#include "lib/guarded.h"
#include "loopback_http/listener.h"
#include "relay_proxy/handle.h"
#include "relay_proxy/registration.h"
#include "relay_proxy/relay_state.h"

#include <memory>
#include <optional>

namespace zendrik::relay_proxy {
namespace {

http::Options provider_client_options() {
  http::Options options;
  options.connect_timeout = kConnectTimeout;
  options.head_timeout = kProviderWait;
  options.idle_timeout = kProviderWait;
  options.redirects = http::RedirectPolicy::none();
  // One connection per provider is reused across requests: a fresh TLS
  // handshake would add tens of milliseconds to every call.
  options.share_connections = true;
  return options;
}

}  // namespace

[[nodiscard]] std::expected<std::uint16_t, std::string> ensure(
    const std::shared_ptr<RelayState>& relay) {
  auto slot = relay->port.lock();
  if (!slot) return std::unexpected(std::string(kBusyText));
  std::optional<std::uint16_t>& port = **slot;
  if (port) return *port;

  // A failure from here on returns with the port still empty, so the next call tries the whole
  // start again.
  auto built = http::Client::build(provider_client_options());
  if (!built) return std::unexpected(built.error().text);
  auto client = std::make_shared<const http::Client>(std::move(*built));
  // The callback holds its own shared_ptr to the client and the state, so both live as long as the
  // listener keeps it.
  auto bound = loopback_http::start_loopback_listener(
      [client, relay](int connection) { handle(connection, *client, *relay); }, kMaxConnections);
  if (!bound) return std::unexpected(bound.error());
  port = *bound;
  return *bound;
}

}  // namespace zendrik::relay_proxy
