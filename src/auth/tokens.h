// What native code takes from a token payload (a token record, or the bare
// access token as a JSON string): the access token, the Authorization header
// value for the provider that issued it, and the unverified claims of a
// JWT-shaped access token (tenant and space keys). Pure functions.
#pragma once

#include <boost/json/value.hpp>

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zendrik::auth {

// A JSON string is the token itself; otherwise the first of "access_token",
// "accessToken", "token" whose value is a string. Empty when none.
std::string access_token_from_payload(const boost::json::value& payload);

// "OAuth <token>" for the provider "yandex" (exactly); otherwise the
// payload's "token_type" (when a string; "Bearer" when absent, and written
// "Bearer" when it is "bearer" in any letter case) + " " + the token.
std::string authorization_header(std::string_view provider, const boost::json::value& payload);

// The JSON of the access token's second dot-separated segment, decoded as
// unpadded base64url. No signature or claim is checked.
std::optional<boost::json::value> jwt_claims(const boost::json::value& payload);

// The first of `names` present in the claims decides: a non-blank string as
// it stands, an integer in decimal; anything else gives nothing.
std::optional<std::string> jwt_claim_string(const boost::json::value& payload,
                                            std::span<const std::string_view> names);
std::optional<std::string> jwt_claim_string(const boost::json::value& payload,
                                            std::initializer_list<std::string_view> names);

}  // namespace zendrik::auth
