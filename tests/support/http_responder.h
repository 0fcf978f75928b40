// A scripted HTTP/1.1 server on 127.0.0.1 for tests. Each request, in the
// order of arrival, gets the next scripted answer; once the script is used up
// the last answer repeats. Every connection carries one exchange
// ("Connection: close"). A silent answer reads the request and then holds the
// connection open without a byte until the responder stops, for time-out
// tests. The destructor stops everything and joins its threads; every wait
// inside also watches the stop signal, so stopping is prompt.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendrik::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ScriptedAnswer {
  unsigned status = 200;
  HeaderList headers;  // Content-Length is added unless given here
  std::string body;
  bool silent = false;

  static ScriptedAnswer json(unsigned status, std::string body);
  static ScriptedAnswer text(unsigned status, std::string content_type, std::string body);
  static ScriptedAnswer redirect(unsigned status, std::string location);
  static ScriptedAnswer silence();
};

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  HeaderList headers;
  std::string body;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpResponder {
 public:
  explicit HttpResponder(std::vector<ScriptedAnswer> script);
  ~HttpResponder();
  HttpResponder(const HttpResponder&) = delete;
  HttpResponder& operator=(const HttpResponder&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" + path; path starts with '/'.
  std::string url(std::string_view path = "/") const;
  // The requests received so far, in order of arrival.
  std::vector<ReceivedRequest> requests() const;
  // Closes the listener and every connection; idempotent.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A loopback port with no listener: bound to 127.0.0.1:0 and closed again, so
// a connection to it is refused.
std::uint16_t closed_loopback_port();

}  // namespace zendrik::test
