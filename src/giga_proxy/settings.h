// Where the GigaChat proxy sends its requests, and the time settings tests
// may shorten. Each host has a built-in default and a setting that replaces
// it (read through platform::env_value on every use, trimmed, trailing "/"
// removed).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zendrik::giga_proxy {

// GigaChat's API base, OAuth endpoint and early-access host.
inline constexpr std::string_view kBuiltInApiBase = "https://gigachat.devices.sberbank.ru/api/v1";
inline constexpr std::string_view kBuiltInSecondBase =
    "https://gigachat-preview.devices.sberbank.ru/v1";
inline constexpr std::string_view kBuiltInOauthUrl =
    "https://ngw.devices.sberbank.ru:9443/api/v2/oauth";

inline constexpr std::string_view kApiBaseSetting = "ZENDRIK_GIGACHAT_API_BASE";
inline constexpr std::string_view kSecondBaseSetting = "ZENDRIK_GIGACHAT_SECOND_BASE";
inline constexpr std::string_view kOauthUrlSetting = "ZENDRIK_GIGACHAT_OAUTH_URL";
// Milliseconds per second of the waits after status 429 (the schedule 2, 4,
// 8 and the 20-second cap); a positive decimal integer, default 1000.
inline constexpr std::string_view kRetryUnitSetting = "ZENDRIK_GIGACHAT_RETRY_UNIT_MS";

// The HTTP client: connecting (name, TCP, TLS) ...
inline constexpr std::chrono::seconds kConnectTimeout{20};
// ... and the wait for the response head and for each next body byte.
inline constexpr std::chrono::seconds kUpstreamWait{600};
// How long the loopback reader waits for each next byte of a request.
inline constexpr std::chrono::seconds kRequestReadIdle{30};
// Connections served at once per listener.
inline constexpr std::size_t kMaxConnections = 256;

// The effective default base: the setting, else the built-in one. An
// upstream "is the default base" when it equals this string.
std::string default_base();
// Where a caller's upstream address (trimmed, trailing "/" removed) sends
// its requests: no address, or the built-in API base that provider cards
// show until the user types another, means the effective default base, so
// the setting applies to them too; any other address is used as it is.
std::string upstream_base(std::string_view address);
// The host for "GigaChat-3-Ultra…" models, reached only from the default base.
std::string second_base();
std::string oauth_url();
std::chrono::milliseconds retry_unit();

}  // namespace zendrik::giga_proxy
