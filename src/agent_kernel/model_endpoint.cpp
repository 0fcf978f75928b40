/*
 * Decides from plain strings and JSON where a model call goes and which headers travel with it. A
 * caller looks up the provider's rule, strips the base URL, matches the requested URL against it
 * to get the endpoint path, and checks the source URL under the same rule. Nothing is kept between
 * calls, and a refusal is a null pointer, an empty optional, a false or a left-out header, never
 * an error text.
 */
#include "agent_kernel/model_endpoint.h"

#include <boost/url/parse.hpp>

#include "http/headers.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;

namespace {

constexpr std::array<ProviderRule, 7> kProviders = {{
    {"kavorent", true, false},
    {"ollama", true, false},
    {"lmstudio", true, false},
    {"api", true, true},
    {"reziv", false, true},
    {"timeweb", false, true},
    {"gigachat", false, true},
}};

constexpr std::array<std::string_view, 4> kHandedBack = {"content-type", "retry-after",
                                                         "x-request-id", "request-id"};

bool printable_or_tab(std::string_view value) {
  for (const unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run.
const ProviderRule* provider_rule(std::string_view provider) {
  for (const ProviderRule& rule : kProviders)
    if (rule.id == provider) return &rule;
  return nullptr;
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

std::optional<std::string_view> endpoint_path(std::string_view base, std::string_view url) {
  if (!url.starts_with(base)) return std::nullopt;
  const std::string_view rest = url.substr(base.size());
  // Compares the whole rest: after a base ending in "/v1", "/responses" matches, but "/responses/"
  // or an added query does not. The view returned is the table's, not a part of `url`.
  for (const std::string_view path : kEndpointPaths)
    if (rest == path) return path;
  return std::nullopt;
}

std::optional<std::string> checked_source(std::string_view source, const ProviderRule& rule) {
  const std::string_view trimmed = without_trailing_slashes(source);
  auto parsed = boost::urls::parse_absolute_uri(trimmed);
  if (!parsed) return std::nullopt;
  if (parsed->has_userinfo() || parsed->has_query() || parsed->has_fragment()) return std::nullopt;
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  const auto scheme = parsed->scheme_id();
  const bool allowed = scheme == boost::urls::scheme::https ||
                       (rule.plain_http && scheme == boost::urls::scheme::http);
  if (!allowed) return std::nullopt;
  return std::string(trimmed);
}

std::string_view gigachat_scope(std::string_view base) {
  auto parsed = boost::urls::parse_uri_reference(base);
  if (parsed) {
    // Segments are compared undecoded and with case. The outer loop runs over the path, so the
    // earliest segment wins, not the earliest scope of the table.
    for (const auto segment : parsed->encoded_segments())
      for (const std::string_view scope : kGigaScopes)
        if (std::string_view(segment) == scope) return scope;
  }
  return kGigaScopes[0];
}

std::vector<std::pair<std::string, std::string>> forwarded_headers(const json::value& headers,
                                                                   std::string_view provider) {
  std::vector<std::pair<std::string, std::string>> out;
  const json::object* object = headers.if_object();
  if (provider != "gigachat" || !object) return out;
  for (const std::string_view name : kForwardedHeaders) {
    const json::value* value = object->if_contains(name);
    const json::string* text = value ? value->if_string() : nullptr;
    // A value of 256 bytes passes; one of 257 is left out without an error.
    if (!text || text->size() > kMaxForwardedValueBytes) continue;
    out.emplace_back(std::string(name), std::string(text->data(), text->size()));
  }
  return out;
}

bool sendable_header_value(std::string_view value) {
  // Bytes from 0x80 up pass here, unlike in printable_or_tab, so UTF-8 text can be sent. The
  // unsigned type keeps those bytes from comparing as negative.
  for (const unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

json::object handed_back_headers(const std::vector<std::pair<std::string, std::string>>& headers) {
  json::object out;
  for (const std::string_view name : kHandedBack) {
    for (const auto& [key, value] : headers) {
      if (!http::same_name(key, name)) continue;
      // An unprintable first value drops the header; a later one is not tried.
      if (printable_or_tab(value)) out[name] = value;
      break;  // only the first value counts
    }
  }
  return out;
}

}  // namespace zendrik::agent_kernel
