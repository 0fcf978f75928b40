// Where a model call of the engine may go: the provider table, the endpoint
// paths, the source URL, the GigaChat scope, and which request headers are
// forwarded and which response headers are handed back. Pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace zendrik::agent_kernel {

struct ProviderRule {
  std::string_view id;
  bool plain_http;  // "http" allowed for the source URL ("https" always is)
  bool needs_key;   // the key comes from the credential store
};

// The rule of a provider id (exact match), or null for an unknown one.
const ProviderRule* provider_rule(std::string_view provider);

// The paths a model call may take after the binding's base URL.
inline constexpr std::array<std::string_view, 5> kEndpointPaths = {
    "/api/chat", "/responses", "/v1/responses", "/chat/completions", "/v1/chat/completions"};

// The scopes of the GigaChat API, and the one used when a base names none.
inline constexpr std::array<std::string_view, 3> kGigaScopes = {
    "GIGACHAT_API_PERS", "GIGACHAT_API_B2B", "GIGACHAT_API_CORP"};

// The forwarded request headers (GigaChat only) and their longest value.
inline constexpr std::array<std::string_view, 3> kForwardedHeaders = {
    "x-zendrik-run-id", "x-zendrik-attempt-id", "x-zendrik-budgeted"};
inline constexpr std::size_t kMaxForwardedValueBytes = 256;

std::string_view without_trailing_slashes(std::string_view text);

// The endpoint path when `url` is `base` (already without trailing "/")
// followed by exactly one of kEndpointPaths; else nothing.
std::optional<std::string_view> endpoint_path(std::string_view base, std::string_view url);

// The source URL without trailing "/" when it parses as an absolute URL
// with a host, no user name, password, query or fragment, and a scheme the
// provider allows; else nothing.
std::optional<std::string> checked_source(std::string_view source, const ProviderRule& rule);

// The first path segment of `base` that names a GigaChat scope, else
// "GIGACHAT_API_PERS" (also when `base` does not parse).
std::string_view gigachat_scope(std::string_view base);

// The forwarded headers of a "headers" payload member for a provider, as
// (name, value) pairs; only GigaChat gets any.
std::vector<std::pair<std::string, std::string>> forwarded_headers(
    const boost::json::value& headers, std::string_view provider);

// Whether a header value can be sent as it is: no control characters other
// than the tab.
bool sendable_header_value(std::string_view value);

// The response headers handed back with a stream's head: content-type,
// retry-after, x-request-id and request-id, the first value of each, when
// it is made of printable ASCII and tabs, under its lower-case name.
boost::json::object handed_back_headers(
    const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace zendrik::agent_kernel
