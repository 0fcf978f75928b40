/*
 * Performs one HTTP exchange and turns the response into a JSON object. The address, the client
 * options and the method are checked in that order before anything is sent, and the first problem
 * ends the call with its text. A response with an error status is still an answer, with the code
 * in "status"; only a failed send or a broken body read becomes an error. No state is kept between
 * calls, as each builds its own client.
 */
#include "flow_http/flow_http.h"

#include "http/client.h"
#include "http/url.h"
#include "lib/json.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace zendrik::flow_http {
namespace {

constexpr std::string_view kMethods[] = {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE"};

// Visible ASCII, spaces and tabs only.
bool is_plain_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

http::Headers request_headers(const std::optional<boost::json::object>& given) {
  http::Headers headers;
  if (!given) return headers;
  // The values are pointers into the caller's object, which outlives this list; sorting by name
  // makes the order independent of how the object was filled.
  std::vector<std::pair<std::string, const boost::json::value*>> members;
  for (const auto& member : *given)
    members.emplace_back(std::string(member.key()), &member.value());
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, value] : members) {
    // A null member means the header is left out, while an empty string is still sent on.
    if (value->is_null()) continue;
    if (const boost::json::string* text = value->if_string()) {
      headers.emplace_back(name, std::string(*text));
    } else {
      // Numbers, booleans and nested values go out as their JSON text, so 5 becomes "5".
      headers.emplace_back(name, to_sorted_json(*value));
    }
  }
  return headers;
}

std::string send_failure_text(const http::Error& error) {
  switch (error.kind) {
    case http::Error::Kind::Timeout: return "сервер не ответил вовремя";
    case http::Error::Kind::Connect: return fmt::format("не удалось подключиться: {}", error.text);
    case http::Error::Kind::Other: break;
  }
  return error.text;
}

}  // namespace

std::chrono::seconds timeout_for(std::optional<std::uint64_t> timeout_secs) {
  // Clamped while still unsigned, so a huge number cannot turn negative as seconds: 0 gives 1 and
  // 1000 gives 600.
  return std::chrono::seconds(
      std::clamp(timeout_secs.value_or(kDefaultTimeoutSecs), kMinTimeoutSecs, kMaxTimeoutSecs));
}

[[nodiscard]] std::expected<boost::json::value, std::string> flow_http_request(
    std::string method_name, std::string url, std::optional<boost::json::object> headers,
    std::optional<std::string> body, std::optional<std::uint64_t> timeout_secs,
    std::optional<bool> follow_redirects) {
  auto parsed = http::parse_url(platform::trim(url));
  if (!parsed) return std::unexpected(fmt::format("неверный адрес: {}", url));
  if (!http::is_web_scheme(*parsed)) {
    return std::unexpected(std::string("адрес должен начинаться с http:// или https://"));
  }

  http::Options options;
  options.user_agent = std::string(kUserAgent);
  options.total_timeout = timeout_for(timeout_secs);
  options.redirects = follow_redirects.value_or(true) ? http::RedirectPolicy::follow(kMaxRedirects)
                                                      : http::RedirectPolicy::none();
  auto client = http::Client::build(std::move(options));
  if (!client) return std::unexpected(client.error().text);

  // Trimmed and upper-cased before the exact comparison, so " get " is accepted as GET.
  std::string method = platform::ascii_upper(platform::trim(method_name));
  if (std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods)) {
    return std::unexpected(fmt::format("метод {} не поддерживается", method));
  }

  http::Request request;
  request.method = method;
  request.url = std::string(parsed->buffer());
  request.headers = request_headers(headers);
  // An empty body is treated like a missing one.
  if (body && !body->empty()) request.body = std::move(*body);

  auto response = client->send(request);
  if (!response) return std::unexpected(send_failure_text(response.error()));

  std::map<std::string, std::string> answer_headers;  // sorted, the last value of a name wins
  for (const auto& [name, value] : response->headers()) {
    // Names are lower-cased so that spellings share one key: "X-A: 1" followed by "x-a: 2" leaves
    // "x-a" with "2". A skipped value does not replace an earlier one.
    if (is_plain_header_value(value)) answer_headers[platform::ascii_lower(name)] = value;
  }

  // The one byte beyond the limit tells a body of exactly 5,242,880 bytes, which is complete, from
  // a longer one, which is cut and flagged.
  auto bytes = response->read_up_to(kMaxBodyBytes + 1);
  if (!bytes) return std::unexpected(fmt::format("ответ оборвался: {}", bytes.error().text));
  bool truncated = bytes->size() > kMaxBodyBytes;
  if (truncated) bytes->resize(kMaxBodyBytes);

  boost::json::object header_object;
  for (auto& [name, value] : answer_headers) header_object[name] = value;
  boost::json::object result;
  // The cut may fall inside a multi-byte character, so the bytes are not necessarily valid UTF-8
  // at this point.
  result["body"] = platform::lossy_utf8(*bytes);
  result["headers"] = std::move(header_object);
  result["status"] = response->status();
  result["truncated"] = truncated;
  result["url"] = response->url();
  return boost::json::value(std::move(result));
}

}  // namespace zendrik::flow_http
