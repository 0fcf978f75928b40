// The HTTP client every area uses: one request at a time, each on its own
// libcurl handle, with the caller's time-outs, redirect policy, proxy choice,
// extra trusted roots and, where asked, a connection pinned to checked
// addresses.
//
//   auto client = http::Client::build({.connect_timeout = 20s, .total_timeout = 600s});
//   http::Request request{.method = "GET", .url = "https://example.com/"};
//   auto response = client->send(request);          // returns at the response head
//   while (auto piece = response->read())            // then pull the body
//     if (piece->empty()) break; else use(*piece);
//
// What a request sends is exactly the caller's headers, the client's framing
// (Host, Content-Length) and the user agent when one is set: libcurl's own
// "Accept: */*" and "Expect: 100-continue" are not sent, and neither is a
// Content-Type the caller did not give. Bodies arrive as sent: nothing is
// decompressed. A header whose name is not a token, or whose value holds CR,
// LF or NUL, refuses the request before anything is sent.
//
// Redirects are never followed by libcurl. With RedirectPolicy::follow(n) the
// client's own loop follows up to n of them (another fails with
// "слишком много перенаправлений"), builds a new handle for every hop, accepts
// only http and https targets, and changes method and headers by the rules of
// redirect.h. A HopGuard takes part in every hop: the public-HTTP guard
// resolves and checks each hop's host there and pins the hop to the result.
#pragma once

#include "http/error.h"
#include "http/headers.h"
#include "http/ip_address.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boost::urls {
class url_view_base;
}

namespace zendrik::http {

using Milliseconds = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct RedirectPolicy {
  int max = 0;  // 0: a redirect is answered like any other response
  static RedirectPolicy none() { return {0}; }
  static RedirectPolicy follow(int max) { return {max}; }
};

struct Options {
  // Each time-out is off when not given.
  std::optional<Milliseconds> connect_timeout;  // per connection: name, TCP, TLS
  std::optional<Milliseconds> total_timeout;    // the whole exchange: redirects and body included
  std::optional<Milliseconds> head_timeout;     // from send() until the final response's head
  std::optional<Milliseconds> idle_timeout;     // with no body bytes arriving while one is read
  RedirectPolicy redirects = RedirectPolicy::none();
  // The environment's proxies (http_proxy, https_proxy, no_proxy...) are used
  // unless this is set.
  bool no_proxy = false;
  std::string user_agent;  // empty: no User-Agent unless the caller's headers hold one
  // Roots trusted on top of the system's and ZENDRIK_EXTRA_CA_FILE's, as PEM.
  std::vector<std::string> extra_ca_pem;
  // When given, every connection must go to one of these addresses: a name is
  // resolved to them alone and any other address is refused before a socket
  // is connected. Implies no proxy.
  std::optional<std::vector<IpAddress>> pinned;
  // Keeps connections and TLS sessions between this client's requests, so a
  // client that talks to one host again and again skips the handshakes.
  // Requests with pinned addresses always connect afresh.
  bool share_connections = false;
};

// Lets the caller end an exchange while the client waits for the server,
// for example when the party it serves has gone away. While send() or
// Response::read() wait, `fd` is watched beside the transfer's own sockets;
// each time it turns readable, `cancelled()` is asked on the waiting thread.
// True ends the exchange at once: its connection is closed and the call
// fails with a text naming the cancel. False carries on, so the function
// must consume what made `fd` readable (or the wait would wake at once
// again). No hook: fd < 0.
struct CancelHook {
  int fd = -1;
  std::function<bool()> cancelled;
};

// One request. send() updates it to describe the last request it made: the
// URL of the last hop, and method, headers and body after redirect rules.
struct Request {
  std::string method = "GET";  // upper case; HEAD is sent as a true HEAD
  std::string url;
  Headers headers;
  std::optional<std::string> body;  // sent byte for byte when given
  CancelHook cancel{};              // kept for every hop and for the body's reads
};

// Takes part in every hop of the redirect loop.
class HopGuard {
 public:
  struct Hop {
    Clock::time_point deadline;                    // of the whole exchange (max when none)
    std::optional<std::vector<IpAddress>> pinned;  // the guard may set or narrow it
  };
  virtual ~HopGuard() = default;
  // Before each request, the first included; an error ends the exchange.
  [[nodiscard]] virtual std::expected<void, Error> before_hop(const boost::urls::url_view_base& url,
                                                              Hop& hop) = 0;
  // When a redirect leads to `next`, before anything else is checked.
  [[nodiscard]] virtual std::expected<void, Error> check_redirect(
      const boost::urls::url_view_base& next) = 0;
};

class Transfer;

// A response whose head has arrived; its body is pulled with read(). The
// transfer is paused while nobody reads, so a fast server never makes the
// client buffer more than a few hundred KiB. Dropping the response ends the
// transfer and closes its connection.
class Response {
 public:
  explicit Response(std::unique_ptr<Transfer> transfer);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  // The URL of the response, canonical, fragment removed.
  const std::string& url() const;
  // The final response's headers only, in arrival order, names as sent.
  const Headers& headers() const;
  std::optional<std::string_view> header(std::string_view name) const;

  // The next bytes of the body, at most `max` (at least one); an empty view
  // at the end. The view stays valid until the next call. Time-outs: idle
  // and overall. After a failure every later call gives the same error.
  [[nodiscard]] std::expected<std::string_view, Error> read(std::size_t max = SIZE_MAX);
  // The body up to `limit` bytes; fewer only when the body ends first.
  [[nodiscard]] std::expected<std::string, Error> read_up_to(std::size_t limit);

 private:
  std::unique_ptr<Transfer> transfer_;
};

class Client {
 public:
  // Fails when the trusted roots cannot be loaded (ZENDRIK_EXTRA_CA_FILE
  // unreadable or without a certificate, an extra root that is not PEM).
  [[nodiscard]] static std::expected<Client, Error> build(Options options);

  // Sends the request and returns at the final response's head.
  [[nodiscard]] std::expected<Response, Error> send(Request& request,
                                                    HopGuard* guard = nullptr) const;

  const Options& options() const { return *options_; }

 private:
  struct Shared;
  explicit Client(std::shared_ptr<const Shared> shared, std::shared_ptr<const Options> options)
      : shared_(std::move(shared)), options_(std::move(options)) {}
  std::shared_ptr<const Shared> shared_;
  std::shared_ptr<const Options> options_;
};

// Initialises libcurl once for the process. Start-up calls it before any
// thread exists; building a client calls it too.
void global_init();

}  // namespace zendrik::http
