// GigaChat access tokens: the proxy's clients authenticate with their
// authorization key; GigaChat's API wants a short-lived access token that its
// OAuth endpoint issues for that key and an access scope. The proxy keeps
// them in one cache per (key, scope).
//
// Keys and tokens never appear in an error text.
#pragma once

#include "giga_proxy/answer.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace zendrik::http {
class Client;
}

namespace zendrik::giga_proxy {

// A cached token is used only while more than this is left of it.
inline constexpr std::uint64_t kTokenMarginMs = 60'000;
// The life of a token whose answer gives no usable "expires_at".
inline constexpr std::uint64_t kDefaultTokenLifeMs = 1'800'000;
// The token answer's body is read up to this many bytes.
inline constexpr std::size_t kMaxTokenAnswerBytes = 1024 * 1024;

inline constexpr std::string_view kNoConnectionText = "Нет связи с Giga: {}";
inline constexpr std::string_view kNoTokenText = "Giga не вернул токен";
inline constexpr std::string_view kKeyRefusedText = "Giga не принял ключ авторизации ({}{})";

struct TokenGrant {
  std::string token;
  std::uint64_t expires_at = 0;  // milliseconds since the Unix epoch
};

// The value after "Basic " in the token request: the key trimmed, one
// leading "Basic " removed, trimmed again; Base64 of it when it holds ":"
// (a client id and secret), else as it stands.
std::string basic_credentials(std::string_view key);

// A fresh "RqUID": 16 random bytes from the CSPRNG in the version-4 UUID
// form (hex digits 13 and 17 of the 32 dropped for the fixed "4" and "a").
std::string request_id();

// Reads the token endpoint's answer: the grant on 2xx with a string
// "access_token", else the failure text.
[[nodiscard]] std::expected<TokenGrant, std::string> read_token_answer(int status,
                                                                       std::string_view body,
                                                                       std::uint64_t now);

// Sends one token request for (key, scope) to `url` with the shared client.
[[nodiscard]] std::expected<TokenGrant, std::string> fetch_token(const http::Client& client,
                                                                 const std::string& url,
                                                                 std::string_view key,
                                                                 std::string_view scope,
                                                                 Clock clock = now_ms);

using TokenFetch =
    std::function<std::expected<TokenGrant, std::string>(std::string_view, std::string_view)>;

class TokenCache {
 public:
  explicit TokenCache(Clock clock = now_ms) : clock_(clock) {}

  // A cached token for (key, scope) with more than the margin left, unless
  // `force`; otherwise fetches one and stores it. The lock is held only for
  // the lookup and the store, never during the fetch: two connections may
  // fetch at once, and the one stored last wins.
  [[nodiscard]] std::expected<std::string, std::string> get(std::string_view key,
                                                            std::string_view scope, bool force,
                                                            const TokenFetch& fetch);

 private:
  Clock clock_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, TokenGrant, std::less<>> entries_;
};

// The proxy's access token for (key, scope): from the proxy's cache, fetched
// from the OAuth endpoint of the settings with the shared client.
[[nodiscard]] std::expected<std::string, std::string> access_token(TokenCache& tokens,
                                                                   const http::Client& client,
                                                                   std::string_view key,
                                                                   std::string_view scope,
                                                                   bool force);

}  // namespace zendrik::giga_proxy
