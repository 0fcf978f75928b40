// The records a sign-in to an HTTP MCP server leaves in the secure store,
// their keys, and the requests to the authorization server's token endpoint.
//
// Records are stored as compact JSON with their members in declared order,
// an absent optional member written as null. Reading is strict: a missing
// required member, a member of the wrong type, a member named twice or a
// syntax error make the whole record absent.
#pragma once

#include "http/headers.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendrik::mcp_oauth {

inline constexpr std::string_view kTokenKeyPrefix = "mcpOAuth.token";
inline constexpr std::string_view kClientKeyPrefix = "mcpOAuth.client";
inline constexpr std::string_view kSignInNeeded = "MCP OAuth: нужно войти в сервис";

// Whole seconds since the Unix epoch (0 before it).
using SecondsClock = std::function<std::uint64_t()>;
std::uint64_t system_seconds();

// prefix + "." + the first 24 lower-case hex digits of SHA-256 of the text.
std::string hashed(std::string_view prefix, std::string_view source);
// The key of a server's tokens, from its canonical address.
std::string token_key(std::string_view canonical_server);
// The key of the client registered at an issuer (trailing "/" removed).
std::string client_key(std::string_view issuer);

// One OAuth client, from dynamic registration.
struct Registration {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string auth_method;  // "client_secret_basic", "none", or another form method
  std::string redirect_uri;
  bool operator==(const Registration&) const = default;
};

// The credentials of one signed-in server.
struct StoredAuth {
  std::string server_url;  // canonical address
  std::string issuer;
  std::string resource;
  std::optional<std::string> scope;
  std::string token_endpoint;
  std::optional<std::string> revocation_endpoint;
  Registration client;
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_at;  // seconds since the Unix epoch
  bool operator==(const StoredAuth&) const = default;
};

boost::json::value to_json_value(const Registration& client);
boost::json::value to_json_value(const StoredAuth& record);
std::string record_text(const Registration& client);
std::string record_text(const StoredAuth& record);

std::optional<Registration> read_registration(const boost::json::value& value);
std::optional<StoredAuth> read_stored_auth(const boost::json::value& value);
// The record of a stored text, or nothing when the text is not one.
std::optional<Registration> registration_from_text(std::string_view text);
std::optional<StoredAuth> stored_auth_from_text(std::string_view text);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Client authentication of a request to the authorization server: HTTP
// Basic for "client_secret_basic" with a secret, the "client_secret" form
// pair for another method with a secret except "none", else nothing.
void authenticate(const Registration& client, http::Headers& headers, FormPairs& pairs);

// POSTs the grant's pairs, then "client_id" (and "client_secret" when the
// client authenticates in the form; "client_secret_basic" uses HTTP Basic),
// as a form to the token endpoint through a new client of http(). The token
// response when it holds a non-empty "access_token"; else
// "network: {}" (transport), the body reader's text, oauth_error's text
// (non-2xx or an "error" member) or "invalid_response: нет access_token".
[[nodiscard]] std::expected<boost::json::value, std::string> token_request(
    std::string_view endpoint, const Registration& client, FormPairs pairs);

// Folds a token response into the record: the access token (empty when not a
// text), the refresh token and scope when given, the expiry from
// "expires_in" (absent when the response has none). Writes nothing.
StoredAuth apply_tokens(StoredAuth record, const boost::json::value& response,
                        std::uint64_t now_seconds);

// The record renewed with its refresh token ("invalid_grant: нет refresh
// token" without one), or the token request's error unchanged. The expiry
// counts from the clock's time when the answer arrived.
[[nodiscard]] std::expected<StoredAuth, std::string> refresh(const StoredAuth& record,
                                                             const SecondsClock& clock);

}  // namespace zendrik::mcp_oauth
