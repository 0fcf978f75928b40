// What the HTTP transport asks of the sign-in: where a token may travel,
// what a 401 or 403 answer leads to, and the stored sign-in of a server's
// URL for the selected account. Kept in this one place so that the
// transport depends on nothing else of the sign-in.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"
#include "mcp/http_transport.h"
#include "mcp/state.h"

namespace zendrik::mcp {

// Whether a token may be sent to the URL: HTTPS, or plain HTTP to this
// computer by the names "localhost", "127.0.0.1" or "[::1]".
bool token_url_allowed(std::string_view url);

// The token source of the sign-in stored for the URL under the selected
// account, or none (no account, nothing stored, or a lookup that failed).
std::shared_ptr<TokenSource> stored_sign_in(McpState& state, std::string_view url);

// Keeps the challenges of a connection's refusals for the server's next
// sign-in; nothing when the sign-in is not set up or the URL is not one.
ChallengeNote challenge_note(McpState& state, std::string_view url);

// What a 401 or 403 answer to a POST leads to.
struct RefusalStep {
  enum class Kind { pass_on, retry, fail };
  Kind kind = Kind::pass_on;
  std::string text;  // retry: the token to send again; fail: the error
};

// With a sign-in, a first 401 renews the token for one retry and a second
// one asks for a sign-in; a 403 that asks for more scope asks for a sign-in
// with the wider scope, once. Without any token, a 401 with a Bearer
// challenge asks for a sign-in. Every Bearer challenge of a 401 is kept for
// that sign-in. Anything else is passed on as the status it is.
RefusalStep after_refusal(const HttpConn& conn, const http::Response& response,
                          const std::optional<std::string>& sent, bool retried);

}  // namespace zendrik::mcp
