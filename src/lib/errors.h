// Error texts that commands hand to the interface. A tagged error is
// "kind:message"; the interface splits it at the first colon when the part
// before it is lower-case Latin letters, and uses that part as the code.
#pragma once

#include "http/error.h"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace zendrik {

// kind + ":" + message. The message may itself hold colons.
std::string tagged_error(std::string_view kind, std::string_view message);

// Why an HTTP exchange failed, as far as the error texts care.
struct HttpFailure {
  enum class Kind {
    Timeout,  // the exchange ran out of time
    Connect,  // no connection was made: name lookup, TCP connect, TLS handshake
    Other,    // anything else, including a body that could not be read or decoded
  } kind = Kind::Other;
  std::string detail;  // the client's own text, for logs; never shown
};

// One of three tagged texts: "timeout:..." for a time-out, "network:..." for a
// failed connection or any other failure. The detail is not included.
std::string describe_http_error(const HttpFailure& failure);

// Classifies a libcurl result code (CURLcode, passed as int so that curl's
// header stays out of this one) exactly as the HTTP client classifies its
// errors: only the operation time-out counts as a time-out; name resolution,
// connect and TLS handshake errors count as connect failures.
HttpFailure http_failure_from_curl(int curl_code, std::string detail = {});

// A failure of the HTTP client (http/client.h), kind for kind.
HttpFailure http_failure(const http::Error& error);

// "{message} (HTTP {status})". The message is the first of the body's keys
// "message", "msg", "error_description", "error" that is present, when its
// value is a JSON string; otherwise (another type, null included, or no key
// present, or a body that is not an object) the fallback. Once a key is
// present the later ones are not consulted.
std::string api_error_message(std::string_view fallback, std::uint16_t status,
                              const boost::json::value& body);

}  // namespace zendrik
