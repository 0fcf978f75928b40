// Registering a provider with the relay: the interface gives the provider's
// HTTPS base URL and gets back a loopback URL to use in its place.
//
//   relay_proxy_url(" https://api.example.com/api/v1/ ")
//     -> "http://127.0.0.1:<port>/<id>/v1"
//
// The id is the FNV-1a-64 hash of the whole address (version included); the
// stored base has the version segment removed, so a request for
// /<id>/v1/chat/completions reaches <base>/v1/chat/completions.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik {
class CommandTable;
class StateRegistry;
}  // namespace zendrik

namespace zendrik::relay_proxy {

struct RelayState;

inline constexpr std::string_view kNeedsHttpsText = "Адрес провайдера должен начинаться с https://";
inline constexpr std::string_view kInvalidAddressText = "Неверный адрес провайдера";
inline constexpr std::string_view kNoCredentialsText =
    "Адрес провайдера не должен содержать ключи, query или fragment";
inline constexpr std::string_view kBusyText = "прокси провайдера занят";

struct VersionSplit {
  std::string base;     // the address without the version segment
  std::string version;  // "" or "/v" followed by one or more ASCII digits
};

// Splits a trailing "/v<digits>" segment off the address ("v", "v1beta" and
// "version" are no version).
VersionSplit split_version(std::string_view address);

// 16 lower-case hexadecimal digits of the 64-bit FNV-1a hash of the bytes.
std::string upstream_id(std::string_view address);

// The command: checks the address, records id -> base in the relay's map,
// starts its server when needed and gives the local base URL, or a Russian
// error text.
[[nodiscard]] std::expected<std::string, std::string> relay_proxy_url(
    std::string upstream, std::shared_ptr<RelayState> relay);

// The base registered under the id; nothing for an unknown id (or when the
// map's lock is poisoned).
std::optional<std::string> find_upstream(RelayState& relay, std::string_view id);

// Registers RelayState.
void register_states(StateRegistry& states);
void register_commands(CommandTable& table);

}  // namespace zendrik::relay_proxy
