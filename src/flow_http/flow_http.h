// The interface's scenario HTTP request: one HTTP exchange on behalf of the
// interface (scenario steps, probes of model-provider endpoints), answered
// with status, final URL, headers and up to 5 MiB of the body as text.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik {
class CommandTable;
}

namespace zendrik::flow_http {

inline constexpr std::string_view kUserAgent = "ZendrikDesktop/0.0.16 (scenario)";
inline constexpr std::uint64_t kDefaultTimeoutSecs = 60;
inline constexpr std::uint64_t kMinTimeoutSecs = 1;
inline constexpr std::uint64_t kMaxTimeoutSecs = 600;
inline constexpr int kMaxRedirects = 8;
inline constexpr std::size_t kMaxBodyBytes = 5 * 1024 * 1024;  // 5,242,880

// Answers {"body", "headers", "status", "truncated", "url"} or an error text:
// "неверный адрес: {url}", "адрес должен начинаться с http:// или https://",
// "метод {} не поддерживается", "сервер не ответил вовремя",
// "не удалось подключиться: {}", "ответ оборвался: {}", or the client's own
// description of any other failure. Blocks for up to the time-out.
[[nodiscard]] std::expected<boost::json::value, std::string> flow_http_request(
    std::string method_name, std::string url, std::optional<boost::json::object> headers,
    std::optional<std::string> body, std::optional<std::uint64_t> timeout_secs,
    std::optional<bool> follow_redirects);

// The time-out a call gets: the given seconds clamped to 1..600, 60 when
// none is given.
std::chrono::seconds timeout_for(std::optional<std::uint64_t> timeout_secs);

// Binds flow_http_request (asynchronous: it runs on the blocking pool).
void register_commands(CommandTable& table);

}  // namespace zendrik::flow_http
