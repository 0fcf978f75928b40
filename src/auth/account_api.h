// account_api_request: the interface's calls of the Zendrik ID account API
// (sign-in providers, security activity, profile, password, sessions,
// account deletion), checked against the allow-list, given the user's
// authorization and forwarded; and its argument record. Errors are plain
// texts without a kind. Blocking: run on the blocking pool.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_state.h"
#include "lib/command_types.h"

namespace zendrik::auth {

inline constexpr std::string_view kSignInRequired = "Нужно войти в Zendrik ID";
inline constexpr std::string_view kAccountCallRefused =
    "Этот запрос к аккаунту недоступен из приложения";
inline constexpr std::string_view kAccountCallFailed = "Zendrik ID не выполнил запрос";

// One call with its answer, connection included.
inline constexpr std::chrono::seconds kAccountApiLimit{30};

// Every key optional (null counts as absent); the positional form is an
// array of exactly these four values. Read by its own reader (below), whose
// errors name the type as "struct AccountApiPayload".
struct AccountApiPayload {
  std::optional<boost::json::value> token;  // the interface's token value
  std::optional<std::string> method;        // "GET" when absent
  std::optional<std::string> path;          // below "<base>/auth/"
  std::optional<boost::json::value> body;   // sent for POST and PUT
};

// The answer's JSON (an empty text gives {}, a text that is not JSON gives
// {"message": text}), or: kSignInRequired, kAccountCallRefused, the HTTP
// client's own text, or "HTTP {status}: " + api_error_message.
[[nodiscard]] std::expected<boost::json::value, std::string> account_api_request(
    AccountApiPayload payload, std::shared_ptr<AuthState> state);

// The method with ASCII a-z upper-cased, nothing else changed.
std::string account_api_method(std::string_view method);
// The path with every leading and trailing "/" removed, nothing else.
std::string_view account_api_path(std::string_view path);

}  // namespace zendrik::auth

namespace zendrik {

template <>
struct JsonType<auth::AccountApiPayload> {
  static std::string_view name() { return "AccountApiPayload"; }
  [[nodiscard]] static std::expected<auth::AccountApiPayload, std::string> read(const Json& v);
};

}  // namespace zendrik
