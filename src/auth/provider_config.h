// Where the account service and the sign-in providers are, and which OAuth
// client to present to them: the remote sign-in configuration the maker
// publishes on its site, each provider's settings resolved from the
// environment, that document and built-in defaults, and the two base
// addresses of the maker's services. Nothing is cached: every call reads the
// environment and fetches anew. The site's addresses report an unusable
// site-origin setting to the notices they are given (site.h).
#pragma once

#include "auth/site.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::auth {

// The longest one fetch of the remote sign-in configuration may take. The
// session refresh holds its lock across this fetch, so a stalled server must
// not hold up sign-out and sign-in for ever.
inline constexpr std::chrono::seconds kAuthConfigFetchLimit{15};

// The public Yandex OAuth and login services.
inline constexpr std::string_view kYandexAuthorizationUrl = "https://oauth.yandex.ru/authorize";
inline constexpr std::string_view kYandexTokenUrl = "https://oauth.yandex.ru/token";
inline constexpr std::string_view kYandexUserinfoUrl = "https://login.yandex.ru/info?format=json";
inline constexpr std::string_view kYandexDefaultScope = "login:info login:email login:avatar";
inline constexpr std::string_view kZendrikDefaultScope = "openid profile email";

struct ProviderConfig {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string authorization_url;
  std::string token_url;
  std::string userinfo_url;
  std::string scope;
};

// ZENDRIK_AUTH_CONFIG_URL, else the site's well-known address; when the
// address used is exactly the built-in one and it fails, the second built-in
// address is tried, and if that fails too the first error is given. Each
// attempt ends after kAuthConfigFetchLimit with the time-out error.
[[nodiscard]] std::expected<boost::json::value, std::string> remote_auth_config(
    SiteOriginNotices& notices);

// config.providers[name], else config.auth.providers[name], else
// config.oauth[name]: the first present, whatever its JSON type.
std::optional<boost::json::value> remote_provider(const boost::json::value& config,
                                                  std::string_view name);

// The settings of one provider ("yandex" has its own column of sources and
// built-in endpoints; every other name takes the maker's). Fails with the
// configuration fetch's error, or "config:Не задан …" for the first required
// setting that nothing supplies.
[[nodiscard]] std::expected<ProviderConfig, std::string> provider_config(SiteOriginNotices& notices,
                                                                         std::string_view name);

// The same resolution over an already fetched configuration.
[[nodiscard]] std::expected<ProviderConfig, std::string> provider_config_from(
    const boost::json::value& config, std::string_view name);

// The origin of ZENDRIK_DESIGN_FILES_URL (else the built-in design files
// address): scheme, "://", host and a non-default port. A text that does not
// parse, or whose origin is opaque, gives the site origin. Never fails.
std::string zendrik_api_origin(SiteOriginNotices& notices);

// ZENDRIK_ID_API_BASE_URL, config.idApiBaseUrl, config.auth.idApiBaseUrl
// (the first non-blank string, unchanged), else the built-in ID API base.
std::string zendrik_id_api_base(SiteOriginNotices& notices, const boost::json::value& config);

}  // namespace zendrik::auth
