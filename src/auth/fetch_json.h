// Fetching a JSON document from the maker's services.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::auth {

// GET url with "Accept: application/json" (redirects followed, at most 10;
// http and https only) and gives the body parsed as JSON when the status is
// 200-299. Errors are tagged texts:
// - the request could not be sent or the body not read: describe_http_error;
// - the body is not JSON: "config:сервер вернул HTML вместо JSON (url)" when,
//   after leading white space, it starts with "<!doctype html" or "<html"
//   (lower case only), else "config:сервер вернул невалидный JSON (url)";
// - JSON with another status: "config:{message}: HTTP 404 Not Found", the
//   message being the body's "message" when it is a JSON string, else
//   "Не удалось получить конфигурацию".
// There is no time-out of its own. A caller that must not wait forever passes
// a deadline: the whole exchange ends there with the time-out text (at once
// when the deadline has already passed).
[[nodiscard]] std::expected<boost::json::value, std::string> fetch_json(
    std::string_view url,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace zendrik::auth
