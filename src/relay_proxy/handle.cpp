/*
 * Relays one HTTP request from a local connection to a configured provider and streams the answer
 * back. handle reads the request, answers preflights itself, and maps the first path segment to an
 * upstream base URL. It logs a started record, sends the request with a small set of headers, and
 * passes the body on piece by piece while an observer watches it. The same record, extended along
 * the way, is logged again as finished.
 */
#include "relay_proxy/handle.h"

#include "http/client.h"
#include "http/status.h"
#include "lib/json.h"
#include "loopback_http/cors_headers.h"
#include "loopback_http/hang_up.h"
#include "loopback_http/request.h"
#include "loopback_http/respond.h"
#include "platform/text.h"
#include "relay_proxy/log_file.h"
#include "relay_proxy/log_record.h"
#include "relay_proxy/registration.h"
#include "relay_proxy/relay_state.h"
#include "relay_proxy/server.h"
#include "relay_proxy/stream_observer.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <boost/json/object.hpp>

namespace zendrik::relay_proxy {
namespace json = boost::json;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Wraps the message as {"error":{"message":...}}. Both error_answer and the error event sent in
// mid-stream use this shape.
std::string error_body(std::string_view message) {
  json::object error{{"message", message}};
  return to_sorted_json(json::object{{"error", std::move(error)}});
}

bool send_all(int connection, std::string_view bytes) {
  return loopback_http::SocketSink(connection).write_all(bytes);
}

// Rejects control characters, including CR and LF, and bytes above 0x7e. The test holds whether
// char is signed or not: a signed high byte is negative and fails the first comparison.
bool is_visible_ascii_or_tab(std::string_view value) {
  for (char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// Uses the steady clock, so changes to the system time do not distort logged durations.
Milliseconds since(SteadyClock::time_point start) {
  return std::chrono::duration_cast<Milliseconds>(SteadyClock::now() - start);
}

}  // namespace

// Adds the CORS headers to errors too, since a browser page could not read the answer without
// them.
void error_answer(int connection, std::uint16_t status, std::string_view reason,
                  std::string_view message) {
  loopback_http::Headers headers = loopback_http::cors_headers();
  headers.emplace_back("Content-Type", "application/json");
  loopback_http::respond(connection, status, reason, headers, error_body(message));
}

// Builds the head of the streamed answer from the provider's status and its filtered headers.
std::string relayed_head(int status, const http::Headers& provider_headers) {
  loopback_http::Headers headers;
  for (const auto& [name, value] : provider_headers) {
    std::string lowered = platform::ascii_lower(name);
    // Hop-by-hop headers concern only the provider's connection, and the relay adds its own CORS
    // set below. Content-Length goes because the end of the connection marks the end of the body,
    // and an error event may be added to it.
    if (loopback_http::hop_by_hop(lowered) || lowered.starts_with("access-control-") ||
        lowered == "content-length" || !is_visible_ascii_or_tab(value)) {
      continue;
    }
    headers.emplace_back(std::move(lowered), value);
  }
  for (auto& header : loopback_http::cors_headers()) headers.push_back(std::move(header));
  // Browsers hide these response headers from scripts of another origin unless they are exposed by
  // name.
  headers.emplace_back("Access-Control-Expose-Headers", "x-request-id, request-id");
  return loopback_http::streamed_answer_head(static_cast<std::uint16_t>(status),
                                             http::reason_phrase(static_cast<unsigned>(status)),
                                             headers);
}

// Splits "/abc/v1/models?limit=5" into id "abc", rest "v1/models" and query "limit=5". Extra
// leading slashes are ignored. Without a second slash, as in "/abc", rest stays empty and handle
// answers 404.
RoutedPath route_path(std::string_view target) {
  RoutedPath routed;
  std::string_view path = target;
  // The query is cut off first, so a slash inside it cannot affect the split into id and rest.
  if (std::size_t question = target.find('?'); question != std::string_view::npos) {
    path = target.substr(0, question);
    routed.query = std::string(target.substr(question + 1));
  }
  while (path.starts_with('/')) path.remove_prefix(1);
  std::size_t slash = path.find('/');
  routed.id = std::string(path.substr(0, slash));
  if (slash != std::string_view::npos) routed.rest = std::string(path.substr(slash + 1));
  return routed;
}

// Works as an allow list: cookies, origin and whatever else the caller sent stay behind. A listed
// header that is absent is simply left out.
http::Headers forwarded_headers(const http::Headers& caller_headers) {
  http::Headers forwarded;
  for (std::string_view name : {"authorization", "content-type", "accept"}) {
    if (auto value = http::find_header(caller_headers, name)) {
      forwarded.emplace_back(std::string(name), std::string(*value));
    }
  }
  return forwarded;
}

void handle(int connection, const http::Client& client, RelayState& relay) {
  auto request =
      loopback_http::read_request(connection, loopback_http::Limits{.idle = kRequestReadIdle});
  if (!request) return;

  // Answered before routing, so a preflight succeeds for unknown ids as well and the real request
  // can then deliver its readable 404.
  if (request->method == "OPTIONS") {
    auto requested = http::find_header(request->headers, "access-control-request-headers");
    loopback_http::respond(connection, 204, "No Content", loopback_http::cors_headers(requested),
                           "");
    return;
  }

  RoutedPath routed = route_path(request->path);
  std::optional<std::string> base = find_upstream(relay, routed.id);
  if (!base) return error_answer(connection, 404, "Not Found", kUnknownProviderText);
  // Refuses ".." anywhere in the rest, even inside a name such as "a..b", so that the path cannot
  // climb above the upstream's base. The query is not part of this test.
  if (routed.rest.empty() || routed.rest.find("..") != std::string::npos) {
    return error_answer(connection, 404, "Not Found", kNoSuchPathText);
  }
  std::string target = fmt::format("{}/{}", *base, routed.rest);
  if (!routed.query.empty()) target += fmt::format("?{}", routed.query);
  if (request->method != "GET" && request->method != "POST") {
    return error_answer(connection, 405, "Method Not Allowed", kMethodText);
  }

  http::Request outgoing;
  outgoing.method = request->method;
  outgoing.url = std::move(target);
  outgoing.headers = forwarded_headers(request->headers);
  // Moves the body out of the request, which is why the log record below reads it from outgoing.
  if (!request->body.empty()) outgoing.body = std::move(request->body);
  // A client that hangs up ends the provider's transfer at once, also while
  // the provider is silent (a generation nobody reads any more).
  bool client_left = false;
  outgoing.cancel = {connection,
                     [&] { return client_left = loopback_http::client_left(connection); }};

  auto start = SteadyClock::now();
  // The views in this argument point into locals of handle. The sequence number comes from an
  // atomic-style fetch_add, so each request takes its own.
  json::object record =
      started_record({.base = *base,
                      .route_id = routed.id,
                      .method = request->method,
                      .rest = routed.rest,
                      .headers = request->headers,
                      .body = outgoing.body ? std::string_view(*outgoing.body) : std::string_view(),
                      .sequence = relay.request_sequence.fetch_add(1)});
  relay.log.write(record);
  // The record is reused: the started version has already been written, and from here it collects
  // the fields of the closing entry.
  record["event"] = "finished";

  auto response = client.send(outgoing);
  // Must come before the general failure branch, which would log a transport failure and try to
  // answer a client that has gone.
  if (!response && client_left) {
    record["ended"] = "client_closed";
    record["duration_ms"] = since(start).count();
    relay.log.write(record);
    return;
  }
  if (!response) {
    // Both kinds of failure give a 502; only the text and the logged fields tell a timeout from a
    // failed connection.
    bool timed_out = response.error().kind == http::Error::Kind::Timeout;
    add_transport_failure(record, timed_out, since(start));
    relay.log.write(record);
    return error_answer(connection, 502, "Bad Gateway",
                        timed_out ? kProviderTimeoutText : kNoConnectionText);
  }

  add_response(record, response->status(), response->headers(), since(start));
  // Once the head is out the status can no longer change, so later failures have to be reported
  // inside the body.
  if (!send_all(connection, relayed_head(response->status(), response->headers()))) return;

  StreamObserver observer;
  std::uint64_t bytes = 0;
  // Stays "eof" unless the loop stops for another reason; an empty piece is the normal end of the
  // body.
  std::string_view ended = "eof";
  while (true) {
    auto piece = response->read(kPieceBytes);
    // Tested before the provider error below, because a cancelled read also returns no piece.
    if (!piece && client_left) {
      ended = "client_closed";
      break;
    }
    if (!piece) {
      std::string message =
          fmt::format("Прокси: соединение с провайдером прервано ({})", piece.error().text);
      // Sent as a server-sent event, so a client reading the stream sees the error as one more
      // data item. The result is not needed, as the loop ends either way.
      send_all(connection, fmt::format("data: {}\n\n", error_body(message)));
      ended = "upstream_error";
      break;
    }
    if (piece->empty()) break;
    // Counts what the provider delivered, including a last piece that the client may not have
    // received in full.
    bytes += piece->size();
    observer.feed(*piece);
    if (!send_all(connection, *piece)) {
      ended = "client_closed";
      break;
    }
  }

  record["ended"] = ended;
  record["bytes"] = bytes;
  record["duration_ms"] = since(start).count();
  // Adds what the observer gathered from the pieces, so it has to follow the loop and precede the
  // final write.
  observer.add_fields(record);
  relay.log.write(record);
  // The body ends with the connection: the client sees that end now, and
  // does not wait while the provider's transfer is released and the
  // connection is closed.
  ::shutdown(connection, SHUT_WR);
}

}  // namespace zendrik::relay_proxy
