// Custody of the Zendrik ID refresh credential: the one credential-store
// entry "zendrik-id.refresh-token" that outlives the application, and the
// marking of token records handed to the interface (no refresh token, but
// `refreshable` and `expires_at`).
#pragma once

#include <boost/json/value.hpp>

#include "http/headers.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::auth::auth_session {

inline constexpr std::string_view kRefreshTokenKey = "zendrik-id.refresh-token";

// How a refresh credential is refreshed: an OAuth refresh-token grant
// ("o_auth") or the ID service's own cookie refresh ("email").
enum class RefreshProtocol { OAuth, Email };

std::string_view protocol_name(RefreshProtocol protocol);

// Not empty, and only ASCII letters, digits and "+-./=_~".
bool is_acceptable_refresh_token(std::string_view token);

struct RefreshCredential {
  std::string token;
  RefreshProtocol protocol = RefreshProtocol::OAuth;

  // {"token":"…","protocol":"o_auth"}: compact, in that order.
  [[nodiscard]] std::expected<std::string, std::string> encode() const;
  // The stored form, or an earlier bare token (read as o_auth). Nothing when
  // the text is neither, or the token is not acceptable.
  static std::optional<RefreshCredential> decode(std::string_view secret);
};

// Takes `refresh_token` out of the token record (when it is an object) and
// keeps the refresh token (the one passed, else the record's own non-blank
// string) in the credential store, or deletes the stored one when there is
// none; then sets `refreshable` and stamps `expires_at`. Errors: the entry's
// failure text, or "system:" + the encoder's or the store's failure text (the
// record then keeps only the removal). Call it under the refresh lock.
[[nodiscard]] std::expected<void, std::string> keep_refresh_token(
    boost::json::value& token_record, RefreshProtocol protocol,
    std::optional<std::string> refresh_token);

// Sets `expires_at` of an object token record: now + `expires_in` when that
// is a non-negative JSON integer (saturating), else the `exp` claim of
// `access_token` (a non-negative integer); otherwise nothing changes.
void stamp_access_expiry(boost::json::value& token_record, std::uint64_t now);

// The name of the cookie in which the ID service hands out (and takes back)
// the e-mail refresh token.
inline constexpr std::string_view kRefreshCookieName = "zendrik_refresh";

// The token record of an ID-service answer: a copy of each present member of
// "access_token", "session_id", "mfa_verified", "expires_at", "expires_in",
// "token_type" (whatever its type), in that order, and nothing else; an
// answer that is not an object gives an empty object.
boost::json::value email_access_token(const boost::json::value& answer);

// The new refresh token of an answer: the last acceptable "zendrik_refresh"
// cookie among its Set-Cookie headers (values of visible ASCII and tabs
// only; the name compared exactly), else the body's acceptable
// "refresh_token" string, else nothing. `headers` are the final response's.
std::optional<std::string> response_refresh_token(const http::Headers& headers,
                                                  const boost::json::value& body);

// True when the ID service refused the refresh for good (the user must sign
// in again): for o_auth an "error" of exactly "invalid_grant"; for e-mail
// one of the service's known texts. Only a string "error" counts.
bool refresh_rejected(RefreshProtocol protocol, const boost::json::value& body);

}  // namespace zendrik::auth::auth_session
