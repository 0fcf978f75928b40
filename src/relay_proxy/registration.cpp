/*
 * Turns a provider address into a loopback URL and later finds the provider's base from the id in
 * that URL. relay_proxy_url checks the address, stores the base under a hash of the address and
 * then gets the port from ensure, which starts the server if needed; find_upstream reads the same
 * locked map.
 */
#include "relay_proxy/registration.h"

#include "http/url.h"
#include "lib/command_table.h"
#include "lib/state_registry.h"
#include "platform/text.h"
#include "relay_proxy/relay_state.h"
#include "relay_proxy/server.h"

#include <fmt/format.h>

#include <cstdint>

namespace zendrik::relay_proxy {
namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

VersionSplit split_version(std::string_view address) {
  std::size_t slash = address.rfind('/');
  if (slash != std::string_view::npos) {
    std::string_view segment = address.substr(slash + 1);
    bool is_version = segment.size() >= 2 && segment.front() == 'v';
    for (std::size_t i = 1; is_version && i < segment.size(); ++i) {
      is_version = is_ascii_digit(segment[i]);
    }
    if (is_version) {
      return {std::string(address.substr(0, slash)), std::string(address.substr(slash))};
    }
  }
  return {std::string(address), ""};
}

std::string upstream_id(std::string_view address) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // unsigned char keeps bytes above 0x7f from being sign-extended into the hash; the
  // multiplication wraps modulo 2^64.
  for (unsigned char byte : address) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  }
  return fmt::format("{:016x}", hash);
}

[[nodiscard]] std::expected<std::string, std::string> relay_proxy_url(
    std::string upstream, std::shared_ptr<RelayState> relay) {
  std::string_view address = platform::trim(upstream);
  while (address.ends_with('/')) address.remove_suffix(1);
  if (!address.starts_with("https://")) return std::unexpected(std::string(kNeedsHttpsText));

  auto url = http::parse_url(address);
  if (!url) return std::unexpected(std::string(kInvalidAddressText));
  if (!url->has_authority() || url->encoded_host().empty() || url->has_userinfo() ||
      url->has_query() || url->has_fragment()) {
    return std::unexpected(std::string(kNoCredentialsText));
  }

  VersionSplit split = split_version(address);
  std::string id = upstream_id(address);
  // Stored before the URL is handed out, so a request to it finds its base. The entry stays even
  // if ensure fails.
  auto stored = relay->upstreams.with([&](UpstreamMap& map) { map[id] = split.base; });
  if (!stored) return std::unexpected(std::string(kBusyText));

  auto port = ensure(relay);
  if (!port) return std::unexpected(port.error());
  return fmt::format("http://127.0.0.1:{}/{}{}", *port, id, split.version);
}

std::optional<std::string> find_upstream(RelayState& relay, std::string_view id) {
  auto found = relay.upstreams.with([&](UpstreamMap& map) -> std::optional<std::string> {
    auto it = map.find(std::string(id));
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  return found ? *found : std::nullopt;
}

void register_states(StateRegistry& states) {
  states.manage(std::make_shared<RelayState>());
}

void register_commands(CommandTable& table) {
  table.sync("relay_proxy_url", &relay_proxy_url);
}

}  // namespace zendrik::relay_proxy
