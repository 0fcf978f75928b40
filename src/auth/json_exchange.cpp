#include "auth/json_exchange.h"

#include "lib/json.h"

namespace zendrik::auth {

[[nodiscard]] std::expected<http::Client, http::Error> sign_in_client(
    std::chrono::milliseconds total_timeout) {
  http::Options options;
  options.total_timeout = total_timeout;
  options.redirects = http::RedirectPolicy::follow(10);
  return http::Client::build(std::move(options));
}

[[nodiscard]] std::expected<JsonAnswer, http::Error> exchange_json(const http::Client& client,
                                                                   http::Request& request) {
  auto response = client.send(request);
  if (!response) return std::unexpected(response.error());
  JsonAnswer answer;
  answer.status = response->status();
  answer.headers = response->headers();
  auto body = response->read_up_to(kJsonAnswerLimit);
  if (!body) {
    answer.read_error = body.error();
  } else if (auto parsed = parse_json(*body)) {
    answer.body = std::move(*parsed);
  }
  return answer;
}

http::Error JsonAnswer::body_failure() const {
  return read_error ? *read_error : http::Error::other("the answer is not JSON");
}

}  // namespace zendrik::auth
