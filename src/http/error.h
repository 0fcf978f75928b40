// How an HTTP exchange failed. Every failure of the client has a kind, which
// callers turn into their own messages, and a text in English for logs and
// messages that quote it. Texts never hold header values or query strings.
#pragma once

#include <string>

namespace zendrik::http {

struct Error {
  enum class Kind {
    Timeout,  // a time-out fired: connect, head, idle between bytes, or the overall one
    Connect,  // no connection came about: name lookup, TCP connect, TLS handshake
    Other,    // anything else: a refused request, a broken body, too many redirects
  };
  Kind kind = Kind::Other;
  std::string text;

  static Error timeout(std::string text) { return {Kind::Timeout, std::move(text)}; }
  // The overall time-out of an exchange of `total_ms` milliseconds.
  static Error took_longer_than(long long total_ms);
  static Error connect(std::string text) { return {Kind::Connect, std::move(text)}; }
  static Error other(std::string text) { return {Kind::Other, std::move(text)}; }
};

// The kind of a libcurl result code (CURLcode, passed as int so that curl's
// header stays out of this one). Only curl's time-out counts as a time-out;
// resolving, connecting and the TLS handshake (certificate checks included)
// count as connect failures.
Error::Kind error_kind_of_curl(int curl_code);

// The text a person sees for a failed exchange, one of three tagged texts:
// "timeout:..." for a time-out, "network:..." for a failed connection or any
// other failure. The error's own text is not included.
std::string describe_http_error(const Error& error);

}  // namespace zendrik::http
