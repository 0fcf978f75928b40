#include "giga_proxy/proxy.h"

#include "giga_proxy/giga_state.h"
#include "giga_proxy/handle.h"
#include "giga_proxy/root_certificate.h"
#include "giga_proxy/routing.h"
#include "giga_proxy/settings.h"
#include "http/client.h"
#include "lib/command_table.h"
#include "lib/guarded.h"
#include "lib/state_registry.h"
#include "loopback_http/listener.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <cstdint>
#include <memory>

namespace zendrik::giga_proxy {
namespace {

[[nodiscard]] std::expected<std::shared_ptr<const http::Client>, std::string> build_client() {
  http::Options options;
  options.connect_timeout = kConnectTimeout;
  options.head_timeout = kUpstreamWait;
  options.idle_timeout = kUpstreamWait;
  options.redirects = http::RedirectPolicy::none();
  // Token and API requests reuse connections and TLS sessions.
  options.share_connections = true;
  auto root = root_certificate_pem();
  if (!root) return std::unexpected(root.error());
  if (!root->empty()) options.extra_ca_pem.emplace_back(*root);
  auto client = http::Client::build(std::move(options));
  if (!client) return std::unexpected(client.error().text);
  return std::make_shared<const http::Client>(std::move(*client));
}

std::string local_base(std::uint16_t port, std::string_view scope) {
  return fmt::format("http://127.0.0.1:{}/{}/v1", port, scope);
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> ensure(
    const std::shared_ptr<GigaProxyState>& proxy, std::string_view upstream,
    std::string_view scope) {
  if (!is_scope(scope)) return std::unexpected(fmt::format(fmt::runtime(kUnknownScopeText), scope));
  std::string_view address = platform::trim(upstream);
  while (address.ends_with('/')) address.remove_suffix(1);
  if (!address.empty() && !address.starts_with("https://")) {
    return std::unexpected(std::string(kNeedsHttpsText));
  }
  std::string base = upstream_base(address);

  auto listeners = proxy->listeners.lock();
  if (!listeners) return std::unexpected(std::string(kBusyText));
  Listeners& state = **listeners;
  if (auto found = state.ports.find(base); found != state.ports.end()) {
    return local_base(found->second, scope);
  }
  if (!state.client) {
    auto client = build_client();
    if (!client) return std::unexpected(client.error());
    state.client = std::move(*client);
  }
  auto port = loopback_http::start_loopback_listener(
      [base, client = state.client, proxy](int connection) {
        (void)handle(connection, base, *client, proxy->tokens);
      },
      kMaxConnections);
  if (!port) return std::unexpected(port.error());
  state.ports.emplace(base, *port);
  return local_base(*port, scope);
}

[[nodiscard]] std::expected<std::string, std::string> giga_proxy_url(
    std::optional<std::string> upstream, std::optional<std::string> scope,
    std::shared_ptr<GigaProxyState> proxy) {
  return ensure(proxy, upstream.value_or(""), scope.value_or(std::string(kPersonalScope)));
}

void register_states(StateRegistry& states) {
  states.manage(std::make_shared<GigaProxyState>());
}

void register_commands(CommandTable& table) {
  table.sync("giga_proxy_url", &giga_proxy_url);
}

}  // namespace zendrik::giga_proxy
