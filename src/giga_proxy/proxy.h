// The GigaChat proxy: OpenAI-style clients (the interface, the agent
// executor, scenario requests) use GigaChat through
// "http://127.0.0.1:<port>/<scope>/v1" with their authorization key as the
// bearer token.
//
// Each upstream base gets a listener of its own, started on its first
// ensure() and kept for the life of the process, so callers on different
// upstreams never send each other's requests to the wrong host. All
// listeners share one HTTP client (one connection cache for the API and the
// OAuth endpoint) and one token cache.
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

namespace zendrik::giga_proxy {

inline constexpr std::string_view kUnknownScopeText = "Неизвестный тип доступа Giga: {}";
inline constexpr std::string_view kNeedsHttpsText = "Адрес Giga должен начинаться с https://";
inline constexpr std::string_view kBusyText = "прокси Giga занят";

struct GigaProxyState;

// Checks the scope (exactly one of the three) and the upstream (trimmed,
// trailing "/" removed, empty meaning the default base, else "https://…"),
// starts the upstream's listener when it has none, and gives the local base
// URL "http://127.0.0.1:<port>/<scope>/v1". The same upstream keeps its port
// for every scope. The listeners' threads keep the state alive.
[[nodiscard]] std::expected<std::string, std::string> ensure(
    const std::shared_ptr<GigaProxyState>& proxy, std::string_view upstream,
    std::string_view scope);

// The command: upstream absent means "", scope absent "GIGACHAT_API_PERS".
[[nodiscard]] std::expected<std::string, std::string> giga_proxy_url(
    std::optional<std::string> upstream, std::optional<std::string> scope,
    std::shared_ptr<GigaProxyState> proxy);

// Registers GigaProxyState.
void register_states(StateRegistry& states);
void register_commands(CommandTable& table);

}  // namespace zendrik::giga_proxy
