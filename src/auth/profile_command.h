// auth_profile_get: the current profile for the interface's token record.
// Asks the provider's user info and, for the maker's own provider
// "zendrik", also the account profile and spaces (best-effort), joins them
// into one raw profile and normalises the user record from it. Its errors
// carry no kind. Blocking: run on the blocking pool.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "auth/auth_state.h"
#include "lib/command_types.h"

namespace zendrik::auth {

inline constexpr std::string_view kAuthTokenRequired = "Auth token is required";
inline constexpr std::string_view kProfileUnavailable = "Не удалось получить профиль пользователя";

// The client of the three profile requests gives up after this in all, so
// a stalled peer cannot hold a blocking-pool thread for ever.
inline constexpr std::chrono::seconds kProfileRequestLimit{30};

struct AuthProfilePayload {
  static constexpr std::string_view kRecordName = "AuthProfilePayload";
  std::optional<std::string> provider;      // "zendrik" when absent
  std::optional<boost::json::value> token;  // a token record or a bare access token
  static constexpr auto record_fields() {
    return std::tuple{field("provider", &AuthProfilePayload::provider),
                      field("token", &AuthProfilePayload::token)};
  }
};

// {"provider", "rawProfile", "user"}, or a plain error text.
[[nodiscard]] std::expected<boost::json::value, std::string> auth_profile_get(
    AuthProfilePayload payload, std::shared_ptr<AuthState> state);

// The error of a user-info answer, when it has an "error" member (any value,
// null included): error_description when present, else error, as it stands
// when a string, else the fixed message. Nothing for other answers.
std::optional<std::string> userinfo_error(const boost::json::value& answer);

}  // namespace zendrik::auth
