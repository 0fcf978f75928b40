// Whether an HTTP MCP server is signed in, and signing out of it: the
// tokens are deleted here first, then the authorization server is asked to
// revoke them (RFC 7009).
//
// Both commands block on the secure store (D-Bus) and sign-out on the
// network: run them on worker threads only.
#pragma once

#include "mcp/oauth_sessions.h"

#include <boost/json/value.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::mcp_oauth {

// {"signedIn": false} without a record; else expiresAt, issuer,
// refreshable, saveError (only when given: the session's tokens are not the
// stored ones), scope and signedIn, in that order, null for an absent
// expiry or scope. Never a token.
boost::json::value summary(const std::optional<StoredAuth>& record,
                           const std::optional<std::string>& save_error = std::nullopt);

// The summary of the server's record for the selected account, loading its
// session from the store when none holds it yet. Never refreshes and sends
// nothing. Errors: canonical_url's, the poisoned-lock text.
[[nodiscard]] std::expected<boost::json::value, std::string> mcp_oauth_status(OAuthState& state,
                                                                              std::string_view url);

// Removes the server's session (connections that hold it then need a new
// sign-in), deletes its stored record, then revokes the refresh token and
// the access token at the record's revocation endpoint, if any, ignoring
// every outcome. The client registration stays. Errors: canonical_url's,
// the poisoned-lock text (nothing changed).
[[nodiscard]] std::expected<void, std::string> mcp_oauth_sign_out(OAuthState& state,
                                                                  std::string_view url);

// One revocation request; false when no client could be built.
bool revoke(const StoredAuth& record, const std::string& token, std::string_view hint);

}  // namespace zendrik::mcp_oauth
