// What every outgoing request of the MCP sign-in shares: the HTTP client,
// the capped body reader, the text of an OAuth error answer, the rule for
// addresses that may carry secrets, the canonical form of a server address
// and the reader of a WWW-Authenticate value.
//
// The client follows no redirects: a 307 or 308 would send a refresh token
// or client secret again to whatever address the answer names, so a
// redirect arrives as the non-2xx status it is.
#pragma once

#include "http/client.h"

#include <boost/url/url.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::mcp_oauth {

inline constexpr std::size_t kBodyLimit = 262'144;
inline constexpr std::chrono::seconds kRequestTimeout{20};
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The user agent of every request: "Zendrik-Desktop/<version>".
std::string user_agent();

// The settings of http()'s client, for a client that differs only in its
// redirect policy.
http::Options http_options();

// A new blocking client: 20 s for each whole exchange (connect, send, wait,
// body), no redirects, the user agent above, the system's proxies and
// roots. The error is the client's own text.
[[nodiscard]] std::expected<http::Client, std::string> http();

// At most kBodyLimit bytes of the body (more are neither read nor an error),
// as UTF-8. A read failure gives its text; bytes that are not UTF-8, a
// character cut at the limit included, give kNotUtf8.
[[nodiscard]] std::expected<std::string, std::string> read_body(http::Response& response);

// "{error}: {error_description}" of an OAuth error answer, "http_error" and
// "HTTP {status}" standing in for a member that is missing or not a text.
std::string oauth_error(std::uint16_t status, std::string_view body);

// The parsed URL when it is https, or http to exactly "localhost",
// "127.0.0.1" or "[::1]". Errors: "MCP OAuth: неверный адрес {}" and
// "MCP OAuth: адрес {} не использует HTTPS", with the text as given.
[[nodiscard]] std::expected<boost::urls::url, std::string> secure_url(std::string_view text);

// The canonical server address: trimmed, parsed (scheme and host in lower
// case, default port dropped, an empty web path made "/"), fragment
// removed, then every trailing "/" removed; the query stays. The error is
// "MCP OAuth: неверный адрес {}" with the argument as given.
[[nodiscard]] std::expected<std::string, std::string> canonical_url(std::string_view address);

// Parameters of a Bearer challenge (names in ASCII lower case, values with
// quotes and escapes removed, a later name replacing an earlier one), or
// nothing when the value holds no Bearer challenge.
using ChallengeParams = std::map<std::string, std::string>;
std::optional<ChallengeParams> parse_www_authenticate(std::string_view value);

// The parameters of the first "WWW-Authenticate" value of the answer that
// is only tab and printable ASCII and holds a Bearer challenge; nothing
// when none does.
std::optional<ChallengeParams> bearer_challenge(const http::Response& answer);

}  // namespace zendrik::mcp_oauth
