// One request of the sign-in code whose answer is read whole as JSON.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>

#include "http/client.h"

namespace zendrik::auth {

// The client of one sign-in or refresh: redirects followed (at most 10) and
// a total time-out for each request with its answer.
[[nodiscard]] std::expected<http::Client, http::Error> sign_in_client(
    std::chrono::milliseconds total_timeout);

// Larger answers are cut there, and then do not parse.
inline constexpr std::size_t kJsonAnswerLimit = 8 * 1024 * 1024;

struct JsonAnswer {
  int status = 0;
  http::Headers headers;                   // the final response's
  std::optional<boost::json::value> body;  // nothing when the body is not JSON
  std::optional<http::Error> read_error;   // the body could not be read (no body then)

  // Why the answer gives no JSON: the read's own failure, else "not JSON".
  http::Error body_failure() const;
};

// Sends the request and reads the whole body. Fails only when the request
// could not be sent (no response head).
[[nodiscard]] std::expected<JsonAnswer, http::Error> exchange_json(const http::Client& client,
                                                                   http::Request& request);

}  // namespace zendrik::auth
