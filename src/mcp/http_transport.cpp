/*
 * Carries JSON-RPC messages over HTTP and turns each outcome into a result or an error text.
 * call_http adds recovery from a lost session to request_http, which numbers a request and hands
 * it to post_http; that one sends, retries after a refusal if told to, reads a body or an event
 * stream, and falls back to resume_stream. HttpConn holds what they share: post_http stores the
 * session id, initialize_http the accepted version, and both are read back when headers are built.
 * Failures travel as plain text, and lost_session recognises its case by the wording, so changing
 * an error format can break recovery.
 */
#include "mcp/http_transport.h"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "http/client.h"
#include "http/headers.h"
#include "lib/json.h"
#include "mcp/http_auth.h"
#include "mcp/http_events.h"
#include "mcp/wire.h"
#include "platform/text.h"

namespace zendrik::mcp {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

// Only tab and printable ASCII: the header values we keep or read.
bool plain_header_value(std::string_view value) {
  // Bytes above 0x7e fail whether char is signed (they are negative, below 0x20) or unsigned. An
  // empty value passes.
  return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// The whole body, at most kMaxHttpBody bytes, as UTF-8.
[[nodiscard]] std::expected<StreamRead, std::string> read_whole(http::Response& response) {
  // A body of exactly 8388608 bytes passes; one of 8388609 is refused by the size check below
  // instead of being parsed cut short.
  auto text = response.read_up_to(kMaxHttpBody + 1);
  if (!text) return std::unexpected(std::move(text.error().text));
  if (text->size() > kMaxHttpBody) return std::unexpected(std::string(kBodyTooLarge));
  if (!platform::is_valid_utf8(*text)) return std::unexpected(std::string(kNotUtf8));
  return StreamRead{std::move(*text), std::nullopt};
}

// Compares only the start of the type, in lower case, so "Text/Event-Stream; charset=utf-8"
// counts. A response without the header is not a stream.
bool is_event_stream(const http::Response& response) {
  auto type = response.header("Content-Type");
  return type && platform::ascii_lower(platform::trim(*type)).starts_with("text/event-stream");
}

// Whether a session id went along is noted at sending time, because post_http may then replace the
// held id with the one from the response.
struct Sent {
  http::Response response;
  bool session_sent = false;
};

// A new client for one exchange: no redirects, `timeout` as its total one.
[[nodiscard]] std::expected<http::Client, std::string> client_for(HttpTimeout timeout) {
  http::Options options;
  // Rounds up, so a time-out of 0.0004 s becomes 1 ms and not 0.
  options.total_timeout = std::chrono::ceil<std::chrono::milliseconds>(timeout);
  options.redirects = http::RedirectPolicy::none();
  auto client = http::Client::build(std::move(options));
  if (!client) return std::unexpected(std::move(client.error().text));
  return std::move(*client);
}

// The headers of the connection after the request's own: the token, the
// session and the answered protocol version (never on initialize). Answers
// whether a session id went along.
bool add_connection_headers(http::Request& request, HttpConn& conn,
                            const std::optional<std::string>& token, bool initialize) {
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  // Read once into a local, so the header and the returned flag agree even if the held id changes
  // meanwhile.
  const auto session = conn.session_id();
  if (session) request.headers.emplace_back("Mcp-Session-Id", *session);
  // When a lost session is re-established, the version of the earlier handshake is still held;
  // this check keeps it out of the new initialize.
  if (!initialize)
    if (auto version = conn.protocol_version())
      request.headers.emplace_back("MCP-Protocol-Version", *version);
  return session.has_value();
}

// Step two of a POST: a new client, the headers, the body.
[[nodiscard]] std::expected<Sent, std::string> send(HttpConn& conn, const std::string& payload,
                                                    bool initialize,
                                                    const std::optional<std::string>& token,
                                                    HttpTimeout timeout) {
  auto client = client_for(timeout);
  if (!client) return std::unexpected(std::move(client.error()));
  http::Request request{.method = "POST", .url = conn.url(), .headers = {}, .body = payload};
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Accept", "application/json, text/event-stream");
  // Headers are rebuilt on each call, so a retry carries the new token and whatever session id is
  // held by then.
  const bool session_sent = add_connection_headers(request, conn, token, initialize);
  auto response = client->send(request);
  if (!response) return std::unexpected(std::move(response.error().text));
  return Sent{std::move(*response), session_sent};
}

// A request of the server met on one of our streams is answered by a POST
// of its own; the server's answer to that POST (202, normally) is dropped.
void answer_server(HttpConn& conn, const json::value& request) {
  (void)post_http(conn, answer_to_server_request(request), kHttpNotifyTimeout);
}

// A GET that asks the server to go on with a stream after its event
// `cursor.last_event_id`.
[[nodiscard]] std::expected<http::Response, std::string> resume_get(
    HttpConn& conn, const std::optional<std::string>& token, const std::string& last_event_id,
    HttpTimeout timeout) {
  auto client = client_for(timeout);
  if (!client) return std::unexpected(std::move(client.error()));
  http::Request request{.method = "GET", .url = conn.url(), .headers = {}, .body = {}};
  request.headers.emplace_back("Accept", "text/event-stream");
  (void)add_connection_headers(request, conn, token, false);
  request.headers.emplace_back("Last-Event-ID", last_event_id);
  auto response = client->send(request);
  if (!response) return std::unexpected(std::move(response.error().text));
  return std::move(*response);
}

// The reply to `request_id` after the POST's event stream closed without
// it: GETs that resume the stream where it ended, each after the stream's
// retry interval (bounded), until one carries the reply. A resumed stream
// that brings no new event counts against kMaxFruitlessResumes, every one
// against kMaxResumes, and the request's time-out `end` bounds them all.
[[nodiscard]] std::expected<json::value, std::string> resume_stream(
    HttpConn& conn, const std::optional<std::string>& token, const json::value& request_id,
    StreamCursor& cursor, const ServerRequestSink& answer, Clock::time_point end) {
  // `fruitless` counts a run and falls back to 0 on a new event id, while `resumed` only grows, so
  // a server that keeps sending new events still gets no more than 50 GETs.
  for (int resumed = 0, fruitless = 0; fruitless < kMaxFruitlessResumes && resumed < kMaxResumes;
       ++resumed) {
    // A copy, because read_event_stream moves the cursor and the old id is compared below. The
    // caller must have checked that the cursor has an id.
    const std::string last_event_id = *cursor.last_event_id;
    if (!plain_header_value(last_event_id)) break;
    const auto wait = std::min(cursor.retry.value_or(kDefaultResumeWait), kMaxResumeWait);
    // Gives up at once when the wait would reach the deadline: with 3 s left and a retry interval
    // of 5 s there is no sleep and no GET. An interval of 60 s has already been cut to 10 s.
    if (Clock::now() + wait >= end) break;
    std::this_thread::sleep_for(wait);
    auto response = resume_get(conn, token, last_event_id, end - Clock::now());
    if (!response) return std::unexpected(std::move(response.error()));
    const int status = response->status();
    // A refusal here is final: resumed GETs do not go through after_refusal, so a 401 ends the
    // request without a new token.
    if (status < 200 || status > 299 || !is_event_stream(*response))
      return std::unexpected(fmt::format("{} (HTTP {})", kStreamNotResumed, status));
    auto read = read_event_stream(*response, request_id, kMaxHttpBody, cursor, answer);
    if (!read) return std::unexpected(std::move(read.error()));
    if (read->reply) return std::move(*read->reply);
    fruitless = *cursor.last_event_id == last_event_id ? fruitless + 1 : 0;
  }
  return std::unexpected(std::string(kStreamLost));
}

}  // namespace

HttpConn::HttpConn(std::string url, std::optional<std::string> bearer,
                   std::shared_ptr<TokenSource> oauth, ChallengeNote note)
    : url_(std::move(url)),
      bearer_(std::move(bearer)),
      oauth_(std::move(oauth)),
      note_(std::move(note)) {
  // Order matters: an empty bearer is dropped first, so it cannot discard the stored sign-in on
  // the next line. Afterwards at most one of the two is set.
  if (bearer_ && bearer_->empty()) bearer_.reset();
  if (bearer_) oauth_.reset();
}

std::optional<std::string> HttpConn::session_id() {
  // Hands out a copy, which stays as it is when the held id is later replaced or cleared.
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
  // Text that parses as one JSON value is judged as a whole; if it is not the expected reply, no
  // line scan follows.
  if (auto whole = parse_json(text)) {
    if (is_reply(*whole, expected_id)) return std::move(*whole);
    return std::nullopt;
  }
  for (std::size_t start = 0; start < text.size();) {
    // A last line without a newline ends at the text's size: for "a\nb" the lines end at 1 and 3,
    // and `start` becomes 4, which ends the loop.
    const std::size_t lf = std::min(text.find('\n', start), text.size());
    if (auto reply = reply_in_line(line_before(text, start, lf), expected_id)) return reply;
    start = lf + 1;
  }
  return std::nullopt;
}

[[nodiscard]] PostOutcome post_http(HttpConn& conn, const json::value& body, HttpTimeout timeout) {
  // `end` limits only the resuming GETs; each POST below, a retry included, gets the whole
  // `timeout` for itself.
  const auto end = Clock::now() + std::chrono::ceil<std::chrono::milliseconds>(timeout);
  const auto* object = body.if_object();
  const json::value* method = object ? object->if_contains("method") : nullptr;
  // Our answer to a request of the server carries that request's id but
  // waits for no reply.
  const json::value* request_id = object && method ? object->if_contains("id") : nullptr;
  const bool initialize = method && method->is_string() && method->get_string() == "initialize";

  std::optional<std::string> token;
  // The token is asked for anew on each POST and may block on a refresh. If that fails, nothing
  // has been sent.
  if (TokenSource* oauth = conn.oauth()) {
    auto current = oauth->access_token();
    if (!current) return {std::unexpected(std::move(current.error()))};
    token = std::move(*current);
  } else {
    token = conn.bearer();
  }

  // Serialised once, so a retry after a refusal repeats the same message with the same id.
  const std::string payload = to_sorted_json(body);
  auto sent = send(conn, payload, initialize, token, timeout);
  if (!sent) return {std::unexpected(std::move(sent.error()))};
  // `retried` tells after_refusal whether a second token was already tried. The loop has no count
  // of its own: it ends on pass_on, on fail or on a failed send; otherwise step.text is the next
  // token.
  for (bool retried = false;; retried = true) {
    auto step = after_refusal(conn, sent->response, token, retried);
    if (step.kind == RefusalStep::Kind::pass_on) break;
    if (step.kind == RefusalStep::Kind::fail)
      return {std::unexpected(std::move(step.text)), sent->session_sent};
    token = std::move(step.text);
    sent = send(conn, payload, initialize, token, timeout);
    if (!sent) return {std::unexpected(std::move(sent.error()))};
  }
  http::Response& response = sent->response;
  const bool session_sent = sent->session_sent;
  auto fail = [&](std::string text) {
    return PostOutcome{std::unexpected(std::move(text)), session_sent};
  };

  // Done before the status is looked at, so an id on an error response is kept too. An id that
  // could not go back in a header is ignored and the old one stays.
  if (auto id = response.header("Mcp-Session-Id"); id && plain_header_value(*id))
    conn.set_session_id(std::string(*id));

  const int status = response.status();
  const bool success = status >= 200 && status <= 299;
  // A failed status is read as a plain body even if it is typed as a stream, so its text can be
  // quoted in the error.
  const bool events = success && request_id && is_event_stream(response);
  StreamCursor cursor;
  // The sink calls post_http again, but an answer has no "method", so that inner call reads no
  // stream and the nesting stops there.
  const ServerRequestSink answer = [&conn](const json::value& request) {
    answer_server(conn, request);
  };
  auto read = events ? read_event_stream(response, *request_id, kMaxHttpBody, cursor, answer)
                     : read_whole(response);
  if (!read) return fail(std::move(read.error()));

  if (!success) {
    if (!request_id) return fail(fmt::format("MCP HTTP {}", status));
    return fail(fmt::format("MCP HTTP {}: {}", status,
                            platform::first_chars(read->text, kErrorExcerptChars)));
  }
  if (!request_id) return {json::value(nullptr), session_sent};
  auto reply = read->reply ? std::move(read->reply) : parse_http_body(read->text, *request_id);
  // A stream that ended after a marked event, before the reply, is resumed.
  if (!reply && events && cursor.last_event_id) {
    auto resumed = resume_stream(conn, token, *request_id, cursor, answer, end);
    if (!resumed) return fail(std::move(resumed.error()));
    reply = std::move(*resumed);
  }
  if (!reply) return fail(std::string(kNoReply));
  // get_object does not check the kind, so is_reply and the stream reader must let only objects
  // through.
  const json::object& message = reply->get_object();
  // The server's message is passed on without a prefix, which lets lost_session find "Session not
  // found" even under HTTP 200. An "error" that is null or has no text message gives kServerError.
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
  // Stored before notify_http, so the notification already carries the version. A refused version
  // returns earlier and sends no notification.
  conn.set_protocol_version(std::move(*version));
  notify_http(conn);
  return result;
}

bool lost_session(std::string_view error) {
  if (error.starts_with("MCP HTTP 404")) return true;
  // The phrases are looked for in the body excerpt post_http quotes, so they count only within its
  // first 200 characters.
  if (error.starts_with("MCP HTTP 400") &&
      (error.contains("not initialized") || error.contains("No valid session ID")))
    return true;
  return error.contains("Session not found");
}

[[nodiscard]] Reply call_http(HttpConn& conn, std::string_view method, json::value params,
                              HttpTimeout timeout) {
  // `params` is copied here because the second attempt may need it; only that one moves it.
  auto first = request_http(conn, method, params, timeout).reply;
  // tools/call is not repeated, since a second run could carry out a tool's effects twice.
  if (first || method == "initialize" || method == "tools/call" || !lost_session(first.error()))
    return first;
  // Without this, add_connection_headers would send the dead id along with the new initialize.
  conn.clear_session_id();
  if (auto again = initialize_http(conn); !again) return again;
  return request_http(conn, method, std::move(params), timeout).reply;
}

}  // namespace zendrik::mcp
