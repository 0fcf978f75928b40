#include "mcp/http_transport.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "http/client.h"
#include "http/headers.h"
#include "lib/json.h"
#include "mcp/http_auth.h"
#include "mcp/wire.h"
#include "platform/text.h"

namespace zendrik::mcp {

namespace json = boost::json;

namespace {

// Only tab and printable ASCII: the header values we keep or read.
bool plain_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

bool is_reply(const json::value& message, const json::value& expected_id) {
  const auto* object = message.if_object();
  if (object == nullptr || object->contains("method")) return false;
  const auto* id = object->if_contains("id");
  return id != nullptr && *id == expected_id;
}

// The reply carried by one line of an event stream, if it carries it.
std::optional<json::value> reply_in_line(std::string_view line, const json::value& expected_id) {
  line = platform::trim(line);
  if (line.size() < 5 || !line.starts_with("data:")) return std::nullopt;
  auto message = parse_json(platform::trim(line.substr(5)));
  if (!message || !is_reply(*message, expected_id)) return std::nullopt;
  return std::move(*message);
}

// The text of line ending at `lf` (exclusive), without one CR before it.
std::string_view line_before(std::string_view text, std::size_t start, std::size_t lf) {
  std::string_view line = text.substr(start, lf - start);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

struct Body {
  std::string text;
  // Set when an event stream was read only up to its reply.
  std::optional<json::value> reply;
};

// The whole body, at most kMaxHttpBody bytes, as UTF-8.
[[nodiscard]] std::expected<Body, std::string> read_whole(http::Response& response) {
  auto text = response.read_up_to(kMaxHttpBody + 1);
  if (!text) return std::unexpected(std::move(text.error().text));
  if (text->size() > kMaxHttpBody) return std::unexpected(std::string(kBodyTooLarge));
  if (!platform::is_valid_utf8(*text)) return std::unexpected(std::string(kNotUtf8));
  return Body{std::move(*text), std::nullopt};
}

// An event stream read as it arrives, up to the first "data:" line that
// carries the reply, so that a server which keeps the stream open after
// its reply does not hold the request until its time-out. The same limit
// and UTF-8 rule as a whole body apply to what was read.
[[nodiscard]] std::expected<Body, std::string> read_events(http::Response& response,
                                                           const json::value& expected_id) {
  Body body;
  std::size_t line_start = 0;
  for (;;) {
    auto piece = response.read(kMaxHttpBody + 1 - body.text.size());
    if (!piece) return std::unexpected(std::move(piece.error().text));
    if (piece->empty()) break;
    body.text.append(*piece);
    if (body.text.size() > kMaxHttpBody) return std::unexpected(std::string(kBodyTooLarge));
    for (std::size_t lf; (lf = body.text.find('\n', line_start)) != std::string::npos;
         line_start = lf + 1) {
      const std::string_view line = line_before(body.text, line_start, lf);
      if (!platform::is_valid_utf8(line)) return std::unexpected(std::string(kNotUtf8));
      if (auto reply = reply_in_line(line, expected_id)) {
        body.reply = std::move(reply);
        return body;
      }
    }
  }
  if (!platform::is_valid_utf8(body.text)) return std::unexpected(std::string(kNotUtf8));
  return body;
}

bool is_event_stream(const http::Response& response) {
  auto type = response.header("Content-Type");
  return type && platform::ascii_lower(platform::trim(*type)).starts_with("text/event-stream");
}

bool bearer_challenged(const http::Response& response) {
  for (const auto& [name, value] : response.headers()) {
    if (http::same_name(name, "WWW-Authenticate") && plain_header_value(value) &&
        has_bearer_challenge(value))
      return true;
  }
  return false;
}

struct Sent {
  http::Response response;
  bool session_sent = false;
};

// Step two of a POST: a new client, the headers, the body.
[[nodiscard]] std::expected<Sent, std::string> send(HttpConn& conn, const std::string& payload,
                                                    bool initialize,
                                                    const std::optional<std::string>& token,
                                                    HttpTimeout timeout) {
  http::Options options;
  options.total_timeout = std::chrono::ceil<std::chrono::milliseconds>(timeout);
  options.redirects = http::RedirectPolicy::none();
  auto client = http::Client::build(std::move(options));
  if (!client) return std::unexpected(std::move(client.error().text));

  http::Request request{.method = "POST", .url = conn.url(), .headers = {}, .body = payload};
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Accept", "application/json, text/event-stream");
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  const auto session = conn.session_id();
  if (session) request.headers.emplace_back("Mcp-Session-Id", *session);
  if (!initialize)
    if (auto version = conn.protocol_version())
      request.headers.emplace_back("MCP-Protocol-Version", *version);
  auto response = client->send(request);
  if (!response) return std::unexpected(std::move(response.error().text));
  return Sent{std::move(*response), session.has_value()};
}

}  // namespace

HttpConn::HttpConn(std::string url, std::optional<std::string> bearer,
                   std::shared_ptr<TokenSource> oauth)
    : url_(std::move(url)), bearer_(std::move(bearer)), oauth_(std::move(oauth)) {
  if (bearer_ && bearer_->empty()) bearer_.reset();
  if (bearer_) oauth_.reset();
}

std::optional<std::string> HttpConn::session_id() {
  return session_id_.with_or([](auto& id) { return id; }, std::optional<std::string>());
}

void HttpConn::set_session_id(std::string id) {
  (void)session_id_.with([&](auto& held) { held = std::move(id); });
}

void HttpConn::clear_session_id() {
  (void)session_id_.with([](auto& held) { held.reset(); });
}

std::optional<std::string> HttpConn::protocol_version() {
  return protocol_version_.with_or([](auto& v) { return v; }, std::optional<std::string>());
}

void HttpConn::set_protocol_version(std::optional<std::string> version) {
  (void)protocol_version_.with([&](auto& held) { held = std::move(version); });
}

std::optional<json::value> parse_http_body(std::string_view text, const json::value& expected_id) {
  text = platform::trim(text);
  if (auto whole = parse_json(text)) {
    if (is_reply(*whole, expected_id)) return std::move(*whole);
    return std::nullopt;
  }
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = std::min(text.find('\n', start), text.size());
    if (auto reply = reply_in_line(line_before(text, start, lf), expected_id)) return reply;
    start = lf + 1;
  }
  return std::nullopt;
}

[[nodiscard]] PostOutcome post_http(HttpConn& conn, const json::value& body, HttpTimeout timeout) {
  const auto* object = body.if_object();
  const json::value* request_id = object ? object->if_contains("id") : nullptr;
  const json::value* method = object ? object->if_contains("method") : nullptr;
  const bool initialize = method && method->is_string() && method->get_string() == "initialize";

  std::optional<std::string> token;
  if (TokenSource* oauth = conn.oauth()) {
    auto current = oauth->access_token();
    if (!current) return {std::unexpected(std::move(current.error()))};
    token = std::move(*current);
  } else {
    token = conn.bearer();
  }

  const std::string payload = to_sorted_json(body);
  auto sent = send(conn, payload, initialize, token, timeout);
  if (!sent) return {std::unexpected(std::move(sent.error()))};
  if (sent->response.status() == 401) {
    if (TokenSource* oauth = conn.oauth()) {
      auto again = oauth->after_unauthorized(*token);
      if (!again) return {std::unexpected(std::move(again.error())), sent->session_sent};
      token = std::move(*again);
      sent = send(conn, payload, initialize, token, timeout);
      if (!sent) return {std::unexpected(std::move(sent.error()))};
      if (sent->response.status() == 401)
        return {std::unexpected(std::string(kSignInNeeded)), sent->session_sent};
    } else if (!conn.bearer() && bearer_challenged(sent->response)) {
      return {std::unexpected(std::string(kSignInNeeded)), sent->session_sent};
    }
  }
  http::Response& response = sent->response;
  const bool session_sent = sent->session_sent;
  auto fail = [&](std::string text) {
    return PostOutcome{std::unexpected(std::move(text)), session_sent};
  };

  if (auto id = response.header("Mcp-Session-Id"); id && plain_header_value(*id))
    conn.set_session_id(std::string(*id));

  const int status = response.status();
  const bool success = status >= 200 && status <= 299;
  auto read = success && request_id && is_event_stream(response)
                  ? read_events(response, *request_id)
                  : read_whole(response);
  if (!read) return fail(std::move(read.error()));

  if (!success) {
    if (!request_id) return fail(fmt::format("MCP HTTP {}", status));
    return fail(fmt::format("MCP HTTP {}: {}", status,
                            platform::first_chars(read->text, kErrorExcerptChars)));
  }
  if (!request_id) return {json::value(nullptr), session_sent};
  auto reply = read->reply ? std::move(read->reply) : parse_http_body(read->text, *request_id);
  if (!reply) return fail(std::string(kNoReply));
  const json::object& message = reply->get_object();
  if (const auto* error = message.if_contains("error")) {
    const auto* object_error = error->if_object();
    const auto* text = object_error ? object_error->if_contains("message") : nullptr;
    if (text && text->is_string()) return fail(std::string(text->get_string()));
    return fail(std::string(kServerError));
  }
  const auto* result = message.if_contains("result");
  return {result ? *result : json::value(nullptr), session_sent};
}

[[nodiscard]] PostOutcome request_http(HttpConn& conn, std::string_view method, json::value params,
                                       HttpTimeout timeout) {
  const json::value request = json::object{{"id", conn.next_request_id()},
                                           {"jsonrpc", "2.0"},
                                           {"method", method},
                                           {"params", std::move(params)}};
  return post_http(conn, request, timeout);
}

void notify_http(HttpConn& conn) {
  const json::value notification =
      json::object{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  (void)post_http(conn, notification, kHttpNotifyTimeout);
}

[[nodiscard]] Reply initialize_http(HttpConn& conn) {
  auto result = request_http(conn, "initialize", initialize_params(), kHttpInitializeTimeout).reply;
  if (!result) return result;
  auto version = accepted_protocol_version(*result);
  if (!version) return std::unexpected(std::move(version.error()));
  conn.set_protocol_version(std::move(*version));
  notify_http(conn);
  return result;
}

bool lost_session(std::string_view error) {
  if (error.starts_with("MCP HTTP 404")) return true;
  if (error.starts_with("MCP HTTP 400") &&
      (error.contains("not initialized") || error.contains("No valid session ID")))
    return true;
  return error.contains("Session not found");
}

[[nodiscard]] Reply call_http(HttpConn& conn, std::string_view method, json::value params,
                              HttpTimeout timeout) {
  auto first = request_http(conn, method, params, timeout).reply;
  if (first || method == "initialize" || method == "tools/call" || !lost_session(first.error()))
    return first;
  conn.clear_session_id();
  if (auto again = initialize_http(conn); !again) return again;
  return request_http(conn, method, std::move(params), timeout).reply;
}

}  // namespace zendrik::mcp
