// The pieces of one proxied request that do not touch the network: the
// request path, the headers sent to GigaChat, the head sent back, and the
// model list's added entry.
#pragma once

#include "http/headers.h"
#include "loopback_http/request.h"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zendrik::giga_proxy {

inline constexpr std::string_view kUltraModel = "GigaChat-3-Ultra";
inline constexpr std::string_view kPersonalScope = "GIGACHAT_API_PERS";

// One of "GIGACHAT_API_PERS", "GIGACHAT_API_CORP", "GIGACHAT_API_B2B", exactly.
bool is_scope(std::string_view text);

// "<scope>/v1/<route>[?<query>]" after any number of leading "/". Nothing
// when the scope is unknown, the version is not "v1" or the second "/" is
// missing. The route may be empty and may hold further "/".
struct ProxyPath {
  std::string scope, route, query;
};
std::optional<ProxyPath> parse_proxy_path(std::string_view target);

// The headers sent to GigaChat: "Authorization: Bearer <token>" first, then
// the client's in arrival order except hop-by-hop ones, origin, referer,
// authorization and x-zendrik-*. With `identity` (routes whose answer the
// proxy reads as text) the client's accept-encoding is replaced by
// "Accept-Encoding: identity".
http::Headers upstream_headers(const loopback_http::Headers& client, std::string_view token,
                               bool identity);

// The headers of an answer to the client: GigaChat's in order except
// hop-by-hop ones, access-control-* and values that are not visible ASCII
// or tabs (and content-encoding when the proxy rewrote the body), then the
// four CORS headers without a requested value.
loopback_http::Headers answer_headers(const http::Headers& upstream, bool drop_content_encoding);

// The personal model list with {"id":"GigaChat-3-Ultra",…} appended to
// "data" unless an id there already begins with that name, as compact JSON;
// nothing when the body does not parse (it is then sent unchanged).
std::optional<std::string> with_ultra_model(std::string_view body);

// True when the chat body's "model" is a string beginning with
// "GigaChat-3-Ultra".
bool names_ultra_model(const boost::json::value& body);

}  // namespace zendrik::giga_proxy
