// The Streamable HTTP transport: every JSON-RPC message is one POST to the
// server's URL, and the reply comes back as a JSON body or as an event
// stream whose "data:" lines carry messages. Each POST builds its own client
// (no redirects, the request's time-out as the total one). The server's
// session id ("Mcp-Session-Id") is kept per connection and sent back on
// every later POST; a lost session is re-established once by a new
// initialize. Requests the server sends on a stream are answered at once
// by a POST of their own, and a stream that closes before the reply is
// resumed by GETs carrying "Last-Event-ID".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lib/guarded.h"
#include "mcp/oauth_shared.h"
#include "mcp/oauth_tokens.h"
#include "mcp/stdio.h"

namespace zendrik::mcp {

// Largest response body; one byte more is read to notice an excess.
inline constexpr std::size_t kMaxHttpBody = 8 * 1024 * 1024;
// Characters of a failed response's body quoted in its error.
inline constexpr std::size_t kErrorExcerptChars = 200;
inline constexpr std::chrono::seconds kHttpInitializeTimeout{20};
inline constexpr std::chrono::seconds kHttpNotifyTimeout{10};

using mcp_oauth::kSignInNeeded;
inline constexpr std::string_view kBodyTooLarge = "MCP: HTTP response exceeds limit";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view kNoReply =
    "MCP: не удалось разобрать ответ сервера с ожидаемым id";
inline constexpr std::string_view kServerError = "MCP: ошибка сервера";

// A request's event stream that closes before its reply is resumed with a
// GET carrying "Last-Event-ID", after the stream's "retry" interval (this
// default when it gave none, never more than the bound), as long as each
// resumed stream brings new events: kMaxFruitlessResumes in a row that
// bring none, or kMaxResumes in all, end the request.
inline constexpr int kMaxFruitlessResumes = 3;
inline constexpr int kMaxResumes = 50;
inline constexpr std::chrono::milliseconds kDefaultResumeWait{1000};
inline constexpr std::chrono::milliseconds kMaxResumeWait{10000};
inline constexpr std::string_view kStreamNotResumed =
    "MCP: поток ответа сервера оборвался, и сервер не дал его возобновить";
inline constexpr std::string_view kStreamLost =
    "MCP: поток ответа сервера оборвался, и возобновить его не удалось";

// Where a connection that uses a stored sign-in gets its tokens. Both calls
// may block on a refresh; their error texts are passed on unchanged.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // The token to send now.
  [[nodiscard]] virtual std::expected<std::string, std::string> access_token() = 0;
  // A token to try once more after the server refused `refused` with 401.
  [[nodiscard]] virtual std::expected<std::string, std::string> after_unauthorized(
      std::string_view refused) = 0;
  // The error to answer after a 403 whose Bearer challenge asks for a scope
  // the token lacks; nothing leaves the 403 as it is.
  [[nodiscard]] virtual std::optional<std::string> after_forbidden(
      const mcp_oauth::ChallengeParams& /*challenge*/) {
    return std::nullopt;
  }
};

// Keeps the Bearer challenge of a 401 for the server's next sign-in.
using ChallengeNote = std::function<void(const mcp_oauth::ChallengeParams&)>;

class HttpConn {
 public:
  // `bearer` is a fixed token (absent when none or empty was given); `oauth`
  // is only used without one.
  HttpConn(std::string url, std::optional<std::string> bearer,
           std::shared_ptr<TokenSource> oauth = nullptr, ChallengeNote note = {});

  const std::string& url() const { return url_; }
  const std::optional<std::string>& bearer() const { return bearer_; }
  bool uses_oauth() const { return oauth_ != nullptr; }

  // The next request id, first 1.
  std::uint64_t next_request_id() { return next_id_.fetch_add(1) + 1; }

  // The last session id a response carried, if any.
  std::optional<std::string> session_id();
  void set_session_id(std::string id);
  void clear_session_id();

  // The protocol version the server answered to its last initialize; sent
  // as "MCP-Protocol-Version" on every later POST.
  std::optional<std::string> protocol_version();
  void set_protocol_version(std::optional<std::string> version);

  TokenSource* oauth() const { return oauth_.get(); }
  // Passes a 401's challenge on for the next sign-in (never with a fixed
  // bearer token, which no sign-in replaces).
  void note_challenge(const mcp_oauth::ChallengeParams& challenge) const {
    if (note_ && !bearer_) note_(challenge);
  }

 private:
  std::string url_;
  std::optional<std::string> bearer_;
  std::shared_ptr<TokenSource> oauth_;
  ChallengeNote note_;
  std::atomic<std::uint64_t> next_id_{0};
  Guarded<std::optional<std::string>> session_id_;
  Guarded<std::optional<std::string>> protocol_version_;
};

using HttpConnPtr = std::shared_ptr<HttpConn>;

// A time-out in seconds, fractions allowed.
using HttpTimeout = std::chrono::duration<double>;

// The outcome of one POST, and whether it carried a session id.
struct PostOutcome {
  Reply reply;
  bool session_sent = false;
};

// One POST of a JSON-RPC message (a request when it has "method" and "id";
// our answers to the server's requests have no method): the reply's result
// (null for a notification or an answer), or an error text.
[[nodiscard]] PostOutcome post_http(HttpConn& conn, const boost::json::value& body,
                                    HttpTimeout timeout);

// The message of a response body that replies to `expected_id`: the whole
// body as one JSON value, else the first "data:" line of an event stream
// that carries it. Messages with a "method" (the server's own requests and
// notifications) are never the reply.
std::optional<boost::json::value> parse_http_body(std::string_view text,
                                                  const boost::json::value& expected_id);

// One request with the next id of the connection.
[[nodiscard]] PostOutcome request_http(HttpConn& conn, std::string_view method,
                                       boost::json::value params, HttpTimeout timeout);

// "notifications/initialized"; the outcome is dropped.
void notify_http(HttpConn& conn);

// Initialize without a session id, the answered version's check, then the
// notification; the initialize result or an error text. Used by the start
// and by every recovery of a lost session.
[[nodiscard]] Reply initialize_http(HttpConn& conn);

// Whether an error text says the server lost our session: a 404, a 400
// about a session that is not initialized or not valid, or "Session not
// found".
bool lost_session(std::string_view error);

// A request that re-establishes a lost session once and asks again
// (never for initialize or tools/call).
[[nodiscard]] Reply call_http(HttpConn& conn, std::string_view method, boost::json::value params,
                              HttpTimeout timeout);

}  // namespace zendrik::mcp
