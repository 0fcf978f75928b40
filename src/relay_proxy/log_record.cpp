/*
 * Builds the JSON fields the relay logs about a request and about the provider's answer.
 * started_record gathers what is known before the answer; add_transport_failure and add_response
 * write into a record the caller passes in. Model names, request ids and run ids pass a character
 * and length check first and are logged as null or left out when they fail it, while the path is
 * reduced to a fixed name. The functions share no state.
 */
#include "relay_proxy/log_record.h"

#include "lib/json.h"

#include <fmt/format.h>
#include <unistd.h>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>

namespace zendrik::relay_proxy {
namespace json = boost::json;

namespace {

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_run_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!is_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// The length 44 is the 8 bytes of the prefix plus the 36 of a UUID in text form, so the hyphens
// fall at 8, 13, 18 and 23 after the prefix. Hex digits of either case pass.
bool is_attempt_id(std::string_view id) {
  constexpr std::string_view kPrefix = "attempt:";
  if (id.size() != 44 || !id.starts_with(kPrefix)) return false;
  std::string_view uuid = id.substr(kPrefix.size());
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? uuid[i] != '-' : !is_hex(uuid[i])) return false;
  }
  return true;
}

json::value text_or_null(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value(nullptr);
}

}  // namespace

// Takes or refuses the text as a whole: "vendor/model-1.5" comes back unchanged, "model 1" gives
// nothing because of the space.
std::optional<std::string> safe_identifier(std::string_view text) {
  if (text.empty() || text.size() > 256) return std::nullopt;
  for (char c : text) {
    if (!is_alnum(c) && c != '-' && c != '.' && c != '/' && c != ':' && c != '_') {
      return std::nullopt;
    }
  }
  return std::string(text);
}

// Returns string literals, not part of the argument, so path text written by the caller stays out
// of the log.
std::string_view logged_path(std::string_view rest) {
  if (rest == "models" || rest == "v1/models") return "v1/models";
  if (rest == "chat/completions" || rest == "v1/chat/completions") return "v1/chat/completions";
  if (rest == "responses" || rest == "v1/responses") return "v1/responses";
  return "other";
}

std::optional<std::pair<std::string, std::string>> run_correlation(const http::Headers& headers) {
  const std::string* run = nullptr;
  const std::string* attempt = nullptr;
  int runs = 0, attempts = 0;
  for (const auto& [name, value] : headers) {
    if (http::same_name(name, "x-zendrik-run-id")) {
      ++runs;
      run = &value;
    } else if (http::same_name(name, "x-zendrik-attempt-id")) {
      ++attempts;
      attempt = &value;
    }
  }
  // The counts are tested first because they guard the dereferences: a count of 1 means the
  // pointer was set. A repeated header counts 2 and is refused even when both values agree.
  if (runs != 1 || attempts != 1 || !is_run_id(*run) || !is_attempt_id(*attempt)) {
    return std::nullopt;
  }
  return std::pair{*run, *attempt};
}

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

std::optional<std::string> upstream_origin(std::string_view base) {
  auto url = boost::urls::parse_absolute_uri(base);
  if (!url || !url->has_authority()) return std::nullopt;
  std::string scheme(url->scheme());
  // Only scheme and host are taken over, so user info, path and query of the base do not reach the
  // log.
  std::string origin = fmt::format("{}://{}", scheme, std::string_view(url->encoded_host()));
  if (url->has_port() && !url->port().empty()) {
    // https with port 443 loses the port, while http with port 443 keeps it.
    bool is_default = (scheme == "https" && url->port_number() == 443) ||
                      (scheme == "http" && url->port_number() == 80);
    if (!is_default) origin += fmt::format(":{}", std::string_view(url->port()));
  }
  return origin;
}

json::object started_record(const RequestFacts& request) {
  // A body that does not parse leaves this null; if_object then gives a null pointer, and model,
  // stream and usage_requested are all logged as null.
  json::value body = nullptr;
  if (auto parsed = parse_json(request.body)) body = std::move(*parsed);

  json::value model = nullptr, stream = nullptr, usage_requested = nullptr;
  if (const json::object* object = body.if_object()) {
    if (auto it = object->find("model"); it != object->end() && it->value().is_string()) {
      model = text_or_null(safe_identifier(it->value().get_string()));
    }
    if (auto it = object->find("stream"); it != object->end() && it->value().is_bool()) {
      stream = it->value();
    }
    boost::system::error_code error;
    if (const json::value* v = body.find_pointer("/stream_options/include_usage", error);
        v != nullptr && v->is_bool()) {
      usage_requested = *v;
    }
  }

  json::object record;
  record["version"] = kLogVersion;
  record["event"] = "started";
  record["transport_id"] = fmt::format("{}-{}-{}", ::getpid(), now_ms(), request.sequence);
  record["time_ms"] = now_ms();
  record["upstream"] = text_or_null(upstream_origin(request.base));
  record["route_id"] = request.route_id;
  record["method"] = request.method;
  record["path"] = logged_path(request.rest);
  record["model"] = model;
  record["stream"] = stream;
  record["usage_requested"] = usage_requested;
  // When the correlation fails both keys are left out, unlike the fields above, which stay present
  // as null.
  if (request.method == "POST") {
    if (auto correlation = run_correlation(request.headers)) {
      record["run_id"] = correlation->first;
      record["attempt_id"] = correlation->second;
    }
  }
  return record;
}

std::optional<std::string> header_request_id(const http::Headers& response_headers) {
  auto value = http::find_header(response_headers, "x-request-id");
  if (!value) value = http::find_header(response_headers, "request-id");
  if (!value) return std::nullopt;
  // Refuses spaces and non-ASCII bytes whether char is signed or not: such a byte is either
  // negative or above 0x7e. A tab passes here but not in safe_identifier.
  for (char c : *value) {
    if (c != '\t' && (c < 0x21 || c > 0x7e)) return std::nullopt;
  }
  return safe_identifier(*value);
}

void add_transport_failure(json::object& record, bool timed_out, Milliseconds duration) {
  record["ended"] = timed_out ? "connect_timeout" : "connect_error";
  record["duration_ms"] = duration.count();
}

void add_response(json::object& record, int status, const http::Headers& headers,
                  Milliseconds first_byte) {
  record["status"] = status;
  record["header_request_id"] = text_or_null(header_request_id(headers));
  record["first_byte_ms"] = first_byte.count();
}

}  // namespace zendrik::relay_proxy
