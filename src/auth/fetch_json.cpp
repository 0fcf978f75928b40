#include "auth/fetch_json.h"

#include "http/client.h"
#include "http/error.h"
#include "http/status.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <cstdint>

namespace zendrik::auth {
namespace {

constexpr int kMaxRedirects = 10;

std::string not_json_error(std::string_view url, std::string_view text) {
  std::string_view start = platform::trim_start(text);
  if (start.starts_with("<!doctype html") || start.starts_with("<html")) {
    return tagged_error("config", fmt::format("сервер вернул HTML вместо JSON ({})", url));
  }
  return tagged_error("config", fmt::format("сервер вернул невалидный JSON ({})", url));
}

}  // namespace

[[nodiscard]] std::expected<boost::json::value, std::string> fetch_json(
    std::string_view url, std::optional<std::chrono::steady_clock::time_point> deadline) {
  using namespace std::chrono;
  http::Options options;
  options.redirects = http::RedirectPolicy::follow(kMaxRedirects);
  if (deadline) {
    // Compared before subtracting, so a deadline far in the past cannot
    // overflow the difference.
    auto now = steady_clock::now();
    if (*deadline <= now) {
      return std::unexpected(http::describe_http_error(http::Error::timeout("deadline passed")));
    }
    if (*deadline != steady_clock::time_point::max()) {
      options.total_timeout = ceil<milliseconds>(*deadline - now);
    }
  }

  auto client = http::Client::build(std::move(options));
  if (!client) return std::unexpected(http::describe_http_error(client.error()));
  http::Request request{.method = "GET",
                        .url = std::string(url),
                        .headers = {{"Accept", "application/json"}},
                        .body = std::nullopt};
  auto response = client->send(request);
  if (!response) return std::unexpected(http::describe_http_error(response.error()));
  auto body = response->read_up_to(SIZE_MAX);
  if (!body) return std::unexpected(http::describe_http_error(body.error()));
  int status = response->status();

  std::string text = platform::lossy_utf8(*body);
  std::expected<boost::json::value, std::string> parsed = parse_json(text);
  if (!parsed) return std::unexpected(not_json_error(url, text));
  if (status >= 200 && status <= 299) return std::move(*parsed);

  std::string_view message = "Не удалось получить конфигурацию";
  if (const boost::json::object* object = parsed->if_object()) {
    if (const boost::json::value* found = object->if_contains("message")) {
      if (const boost::json::string* s = found->if_string()) message = *s;
    }
  }
  return std::unexpected(tagged_error(
      "config",
      fmt::format("{}: HTTP {}", message, http::status_display(static_cast<unsigned>(status)))));
}

}  // namespace zendrik::auth
