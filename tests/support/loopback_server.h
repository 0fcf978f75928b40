// A scripted HTTP/1.1 server on a loopback address, for tests of HTTP
// clients. It reads each request with the program's own loopback reader
// (loopback_http::read_request), records it, and hands it to a handler that
// answers it or misbehaves on purpose: stalls, cut bodies, bad redirects,
// server-sent events.
//
// - Binds Options::bind_address (127.0.0.1 by default; 127.0.0.2 or ::1 for
//   tests that pin addresses) on a port the system picks.
// - One request per connection: after the handler returns, the server closes
//   its side gracefully (TLS close_notify, FIN, then waits up to 2 s for the
//   client to close, so the answer is not destroyed by a reset).
// - With Options::tls_cert and tls_key it speaks HTTPS only (see test_ca.h
//   for a CA and leaf made at test time).
// - A request the reader refuses is answered 400 with the reader's error
//   text and counted in connection_errors(), as is a failed TLS handshake.
// - The destructor stops promptly: it closes the listener, wakes every
//   stall, shuts down every open connection and joins every thread.
//
// Handlers run on the connection's own thread, so several may run at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendrik::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method, target, version;
  HeaderList headers;        // as received, in order
  std::string body;          // de-chunked
  std::string peer_address;  // "127.0.0.1"
  // The first header of that name (ASCII case ignored), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// One accepted request: write the answer, or misbehave. Writes after the
// peer has gone away, or after close(), are dropped.
class Exchange {
 public:
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // A complete answer through loopback_http::respond: the status with its
  // reason phrase, the headers, Content-Length, "Connection: close", body.
  void respond(int status, HeaderList headers, std::string body);
  // The status line and exactly these headers, then the empty line; nothing
  // is added. Follow with write() for the body (delimited by close unless
  // the headers say otherwise).
  void head(int status, HeaderList headers);
  // Raw bytes: body pieces, events, or a malformed head.
  void write(std::string_view bytes);
  // Waits `d`, or less when the server stops meanwhile.
  void stall(std::chrono::milliseconds d);
  // Closes the connection now: the peer sees the end of the stream at once
  // (a body shorter than announced is cut there).
  void close();
  // True once a write failed or close() was called.
  bool peer_gone() const;
  // Waits until the client closes its side of the connection, reading and
  // dropping whatever it sends meanwhile. True when it did; false when the
  // server stops first.
  bool wait_for_client_close();

  struct Connection;  // the server's side of one connection, made by the server only
  explicit Exchange(Connection& connection) : connection_(connection) {}

 private:
  Connection& connection_;
};

using Handler = std::function<void(const RecordedRequest&, Exchange&)>;

struct LoopbackServerOptions {
  std::string bind_address = "127.0.0.1";
  std::optional<std::filesystem::path> tls_cert = {}, tls_key = {};
};

class LoopbackServer {
 public:
  using Options = LoopbackServerOptions;

  // Listens at once; throws std::runtime_error when it cannot.
  explicit LoopbackServer(Handler handler, Options options = {});
  ~LoopbackServer();  // stops, bounded
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  std::string origin() const;                    // "http://127.0.0.1:PORT", "https://..." with TLS
  std::string url(std::string_view path) const;  // origin() + path; path starts with '/'
  // Every request read so far, in order of arrival (recorded before its
  // handler runs).
  std::vector<RecordedRequest> requests() const;
  // Connections accepted, whether or not a request could be read on them.
  std::size_t connections_accepted() const;
  // Reader refusals and TLS handshake failures, as texts, in order.
  std::vector<std::string> connection_errors() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Ready-made handlers. They compose: a handler given as `then` or `last`
// answers after the scripted part.

// Answers every request alike.
Handler reply(int status, HeaderList headers = {}, std::string body = {});
// Answers `status` with "Location: <location>" exactly as given (relative,
// absolute, another server's URL, or something that is not a URL at all)
// and an empty body.
Handler redirect(int status, std::string location);
// Answers `status` (a redirect code) without a Location header.
Handler redirect_without_location(int status);
// A countdown on the path: "/chain/N" with N > 0 is answered `status` with
// the relative Location "/chain/N-1"; "/chain/0" goes to `last`. So
// url(chain_path(8)) takes 8 redirects to reach `last`, and chain_path(9)
// takes 9. A query on the first URL is not carried along.
Handler redirect_chain(int status = 302, Handler last = reply(200, {}, "end of chain"));
std::string chain_path(int redirects);
// Picks the handler by the request's path without its query (exact match);
// other paths go to `fallback`.
Handler routes(std::vector<std::pair<std::string, Handler>> table, Handler fallback = reply(404));
// Writes nothing for `delay`, then lets `then` answer.
Handler stall_before_head(std::chrono::milliseconds delay, Handler then = reply(200, {}, "late"));
// A 200 ("Connection: close") whose Content-Length covers first + rest:
// writes the head and `first`, waits `delay`, then writes `rest`.
Handler stall_mid_body(std::string first, std::chrono::milliseconds delay, std::string rest);
// A 200 ("Connection: close") whose Content-Length promises `promised`
// bytes: writes `first` (shorter) and closes the connection.
Handler cut_body(std::string first, std::size_t promised);
// Server-sent events: a 200 head with "Content-Type: text/event-stream",
// "Cache-Control: no-cache", "Connection: close" and no length, then each
// event as "data: <event>\n\n", the first at once and the next after `gap`
// each; then the connection closes.
Handler event_stream(std::vector<std::string> events, std::chrono::milliseconds gap);

}  // namespace zendrik::test
