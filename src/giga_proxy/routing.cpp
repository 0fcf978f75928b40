/*
 * Splits a proxied request's path, filters the headers in both directions and handles the model
 * list as JSON. The functions keep no state and work only on their arguments, so they can be
 * called in any order. Header names are compared in lower case but passed on as they were spelled.
 */
#include "giga_proxy/routing.h"

#include "lib/json.h"
#include "loopback_http/cors_headers.h"
#include "loopback_http/respond.h"
#include "platform/text.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace zendrik::giga_proxy {
namespace json = boost::json;

namespace {

bool is_visible_ascii_or_tab(std::string_view value) {
  for (char c : value) {
    // Bytes above 0x7f fail either way: as a signed char they are negative and below 0x20, as an
    // unsigned one they exceed 0x7e.
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

bool starts_with_ultra(const json::value* id) {
  return id != nullptr && id->is_string() &&
         std::string_view(id->get_string()).starts_with(kUltraModel);
}

}  // namespace

bool is_scope(std::string_view text) {
  return text == "GIGACHAT_API_PERS" || text == "GIGACHAT_API_CORP" || text == "GIGACHAT_API_B2B";
}

// "/GIGACHAT_API_PERS/v1/chat/completions?x=1" gives that scope, the route "chat/completions" and
// the query "x=1". The query is cut off first, so a "/" inside it is never taken for a path
// separator.
std::optional<ProxyPath> parse_proxy_path(std::string_view target) {
  ProxyPath path;
  std::string_view rest = target;
  if (std::size_t question = target.find('?'); question != std::string_view::npos) {
    rest = target.substr(0, question);
    path.query = std::string(target.substr(question + 1));
  }
  while (rest.starts_with('/')) rest.remove_prefix(1);
  std::size_t first = rest.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = rest.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view scope = rest.substr(0, first);
  if (!is_scope(scope) || rest.substr(first + 1, second - first - 1) != "v1") return std::nullopt;
  path.scope = std::string(scope);
  path.route = std::string(rest.substr(second + 1));
  return path;
}

http::Headers upstream_headers(const loopback_http::Headers& client, std::string_view token,
                               bool identity) {
  http::Headers headers;
  headers.reserve(client.size() + 2);
  headers.emplace_back("Authorization", "Bearer " + std::string(token));
  for (const auto& [name, value] : client) {
    std::string lowered = platform::ascii_lower(name);
    // The client's own authorization is dropped so that the request carries just the token added
    // above.
    if (loopback_http::hop_by_hop(lowered) || lowered == "origin" || lowered == "referer" ||
        lowered == "authorization" || lowered.starts_with("x-zendrik-") ||
        (identity && lowered == "accept-encoding")) {
      continue;
    }
    headers.emplace_back(name, value);
  }
  // A compressed answer could not be read as text and rewritten.
  if (identity) headers.emplace_back("Accept-Encoding", "identity");
  return headers;
}

loopback_http::Headers answer_headers(const http::Headers& upstream, bool drop_content_encoding) {
  loopback_http::Headers headers;
  headers.reserve(upstream.size() + 4);
  for (const auto& [name, value] : upstream) {
    std::string lowered = platform::ascii_lower(name);
    // The upstream's access-control headers go because the proxy appends its own below, and
    // browsers reject a doubled allow-origin.
    if (loopback_http::hop_by_hop(lowered) || lowered.starts_with("access-control-") ||
        !is_visible_ascii_or_tab(value) ||
        (drop_content_encoding && lowered == "content-encoding")) {
      continue;
    }
    headers.emplace_back(name, value);
  }
  for (auto& header : loopback_http::cors_headers()) headers.push_back(std::move(header));
  return headers;
}

// Valid JSON without a "data" array gets no new entry, but is still written out again in compact
// form.
std::optional<std::string> with_ultra_model(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed) return std::nullopt;
  if (json::object* list = parsed->if_object()) {
    if (json::value* data = list->if_contains("data"); data != nullptr && data->is_array()) {
      json::array& models = data->get_array();
      bool listed = false;
      for (const json::value& model : models) {
        const json::object* entry = model.if_object();
        // A prefix is enough, so a listed "GigaChat-3-Ultra-x" also prevents the addition.
        if (entry != nullptr && starts_with_ultra(entry->if_contains("id"))) listed = true;
      }
      if (!listed) {
        models.push_back(json::object{{"id", kUltraModel},
                                      {"object", "model"},
                                      {"owned_by", "salutedevices"},
                                      {"type", "chat"}});
      }
    }
  }
  return to_json(*parsed);
}

// A body that is not an object, or has no string "model", gives false, since the helper accepts
// the null of a missing member.
bool names_ultra_model(const json::value& body) {
  const json::object* object = body.if_object();
  return object != nullptr && starts_with_ultra(object->if_contains("model"));
}

}  // namespace zendrik::giga_proxy
