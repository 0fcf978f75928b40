/*
 * Resolves where sign-in requests go and which client they present. The remote JSON document is
 * fetched first, one provider's entry is picked out of it, and each setting then takes the first
 * source that supplies it: the environment where a variable is read, the entry, then a built-in
 * value where there is one. Two further lookups give the base addresses of the maker's services in
 * the same override-then-default manner. Configuration failures come back as texts, and no result
 * is kept between calls.
 */
#include "auth/provider_config.h"

#include "auth/fetch_json.h"
#include "auth/json_strings.h"
#include "auth/site.h"
#include "http/url.h"
#include "lib/errors.h"
#include "platform/env.h"
#include "platform/text.h"

#include <fmt/format.h>
#include <boost/json/object.hpp>

namespace zendrik::auth {
namespace {

using boost::json::value;

// The deadline is counted from this call, so a second attempt gets a full limit of its own: two
// stalled addresses can take 2 × 15 = 30 seconds together.
[[nodiscard]] std::expected<value, std::string> fetch_bounded(const std::string& url) {
  return fetch_json(url, std::chrono::steady_clock::now() + kAuthConfigFetchLimit);
}

// Passes null through and gives null for a non-object, so calls can be nested into a path without
// a check at each level.
const value* step(const value* v, std::string_view key) {
  if (v == nullptr) return nullptr;
  const auto* object = v->if_object();
  return object == nullptr ? nullptr : object->if_contains(key);
}

// The first of the entry's spellings that holds a string.
std::optional<std::string> entry_string(const value& entry, std::string_view camel,
                                        std::string_view snake = {}) {
  // An entry that is present but not an object supplies nothing, which leaves the caller's other
  // sources to decide.
  const auto* object = entry.if_object();
  if (object == nullptr) return std::nullopt;
  return first_string({nested_string(entry, {camel}),
                       snake.empty() ? std::nullopt : nested_string(entry, {snake})});
}

std::string missing(std::string_view what, std::string_view name) {
  return tagged_error("config", fmt::format("Не задан {} для {}", what, name));
}

// The ASCII origin of a URL with a tuple origin (the WHATWG special schemes
// other than file), else nothing.
std::optional<std::string> tuple_origin(std::string_view text) {
  auto parsed = http::parse_url(text);
  if (!parsed) return std::nullopt;
  const std::string scheme(parsed->scheme());
  std::string_view default_port;
  if (scheme == "http" || scheme == "ws") {
    default_port = "80";
  } else if (scheme == "https" || scheme == "wss") {
    default_port = "443";
  } else if (scheme == "ftp") {
    default_port = "21";
  } else {
    return std::nullopt;
  }
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  std::string origin = scheme + "://" + http::host_for_connection(*parsed);
  if (parsed->has_port() && !parsed->port().empty() && parsed->port() != default_port) {
    origin += ":" + std::to_string(parsed->port_number());
  }
  return origin;
}

}  // namespace

[[nodiscard]] std::expected<value, std::string> remote_auth_config(SiteOriginNotices& notices) {
  const std::string builtin = remote_auth_config_url(notices);
  const std::string url = platform::env_value("ZENDRIK_AUTH_CONFIG_URL").value_or(builtin);
  auto first = fetch_bounded(url);
  // An address set in the environment gets no second attempt, so its failure is reported as it is.
  // The comparison is by text: a variable that spells out the built-in address still falls back.
  if (first || url != builtin) return first;
  auto second = fetch_bounded(second_remote_auth_config_url(notices));
  if (second) return second;
  return first;
}

std::optional<value> remote_provider(const value& config, std::string_view name) {
  // The pointers lead into config, so the chosen entry is returned as a copy. A JSON null counts
  // as present and stops the search, since only an absent key gives a null pointer.
  for (const value* entry :
       {step(step(&config, "providers"), name),
        step(step(step(&config, "auth"), "providers"), name), step(step(&config, "oauth"), name)}) {
    if (entry != nullptr) return *entry;
  }
  return std::nullopt;
}

[[nodiscard]] std::expected<ProviderConfig, std::string> provider_config_from(
    const value& config, std::string_view name) {
  // Without an entry an empty object stands in, so the lookups below simply find nothing there and
  // go on to the environment and the built-in values.
  const value entry = remote_provider(config, name).value_or(boost::json::object());
  const bool yandex = name == "yandex";
  auto env = [](const char* variable) { return platform::env_value(variable); };
  auto builtin = [](std::string_view text) { return std::optional<std::string>(text); };

  ProviderConfig out;
  auto client_id = first_string({env(yandex ? "YANDEX_CLIENT_ID" : "ZENDRIK_CLIENT_ID"),
                                 entry_string(entry, "clientId", "client_id")});
  if (!client_id)
    return std::unexpected(
        tagged_error("config", fmt::format("Не задан {}_CLIENT_ID", platform::ascii_upper(name))));
  out.client_id = std::move(*client_id);

  // The one setting that may stay empty without failing the resolution.
  out.client_secret = first_string({env(yandex ? "YANDEX_CLIENT_SECRET" : "ZENDRIK_CLIENT_SECRET"),
                                    entry_string(entry, "clientSecret", "client_secret")});

  // For Yandex the three endpoints are not read from the environment, and the built-in address
  // means they are always supplied. For other names there is no built-in endpoint, so one missing
  // from both the environment and the entry ends the resolution.
  auto authorization =
      yandex ? first_string({entry_string(entry, "authorizationUrl", "authorization_endpoint"),
                             builtin(kYandexAuthorizationUrl)})
             : first_string({env("ZENDRIK_AUTHORIZATION_URL"),
                             entry_string(entry, "authorizationUrl", "authorization_endpoint")});
  if (!authorization) return std::unexpected(missing("authorization endpoint", name));
  out.authorization_url = std::move(*authorization);

  auto token = yandex ? first_string({entry_string(entry, "tokenUrl", "token_endpoint"),
                                      builtin(kYandexTokenUrl)})
                      : first_string({env("ZENDRIK_TOKEN_URL"),
                                      entry_string(entry, "tokenUrl", "token_endpoint")});
  if (!token) return std::unexpected(missing("token endpoint", name));
  out.token_url = std::move(*token);

  auto userinfo = yandex ? first_string({entry_string(entry, "userInfoUrl", "userinfo_endpoint"),
                                         builtin(kYandexUserinfoUrl)})
                         : first_string({env("ZENDRIK_USERINFO_URL"),
                                         entry_string(entry, "userInfoUrl", "userinfo_endpoint")});
  if (!userinfo) return std::unexpected(missing("userinfo endpoint", name));
  out.userinfo_url = std::move(*userinfo);

  out.scope =
      first_string({env(yandex ? "YANDEX_SCOPE" : "ZENDRIK_SCOPE"), entry_string(entry, "scope"),
                    builtin(yandex ? kYandexDefaultScope : kZendrikDefaultScope)})
          .value_or("");
  return out;
}

[[nodiscard]] std::expected<ProviderConfig, std::string> provider_config(SiteOriginNotices& notices,
                                                                         std::string_view name) {
  // The document is fetched even when the environment could supply every setting, so a failed
  // fetch fails the whole resolution.
  auto config = remote_auth_config(notices);
  if (!config) return std::unexpected(std::move(config.error()));
  return provider_config_from(*config, name);
}

std::string zendrik_api_origin(SiteOriginNotices& notices) {
  const std::string url =
      platform::env_value("ZENDRIK_DESIGN_FILES_URL").value_or(design_files_url(notices));
  if (auto origin = tuple_origin(url)) return *origin;
  return site_origin(notices);
}

std::string zendrik_id_api_base(SiteOriginNotices& notices, const value& config) {
  // The arguments of first_string and value_or are evaluated before the choice, so the built-in
  // base is worked out, with the notices passed to it, even when an override wins.
  return first_string({platform::env_value("ZENDRIK_ID_API_BASE_URL"),
                       nested_string(config, {"idApiBaseUrl"}),
                       nested_string(config, {"auth", "idApiBaseUrl"})})
      .value_or(builtin_id_api_base(notices));
}

}  // namespace zendrik::auth
