// What the HTTP transport asks of the sign-in: where a token may travel,
// whether a 401 answer demands a sign-in, and the stored sign-in of a
// server's URL for the selected account. Kept in this one place so that the
// transport depends on nothing else of the sign-in.
#pragma once

#include <memory>
#include <string_view>

#include "mcp/http_transport.h"
#include "mcp/state.h"

namespace zendrik::mcp {

// Whether a token may be sent to the URL: HTTPS, or plain HTTP to this
// computer by the names "localhost", "127.0.0.1" or "[::1]".
bool token_url_allowed(std::string_view url);

// Whether one "WWW-Authenticate" value holds a Bearer challenge.
bool has_bearer_challenge(std::string_view value);

// The token source of the sign-in stored for the URL under the selected
// account, or none (no account, nothing stored, or a lookup that failed).
std::shared_ptr<TokenSource> stored_sign_in(McpState& state, std::string_view url);

}  // namespace zendrik::mcp
