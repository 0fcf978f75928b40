// Keeping the Zendrik ID session alive and ending it: the interface's
// auth_session_refresh (a new access token for the stored refresh
// credential) and auth_session_forget (sign-out). Both hold the refresh lock
// for their whole run, so they never overlap each other or the keeping of a
// new credential by a sign-in. Blocking: run them on the blocking pool.
#pragma once

#include "auth/auth_state.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zendrik::auth {

// The total time-out of the refresh request with its answer.
inline constexpr std::chrono::seconds kRefreshRequestLimit{30};

inline constexpr std::string_view kSessionExpired = "Сессия Zendrik ID истекла. Войдите снова.";
inline constexpr std::string_view kNoNewToken = "Сервер Zendrik ID не вернул новый токен";
inline constexpr std::string_view kNoSessionExtension =
    "Сервер Zendrik ID не вернул продление сессии";

// The new token record (without refresh_token, with refreshable and
// expires_at), or an account error string.
[[nodiscard]] std::expected<boost::json::value, std::string> auth_session_refresh(
    std::shared_ptr<AuthState> state);

// Deletes the stored refresh credential; true, or the entry's failure text.
[[nodiscard]] std::expected<bool, std::string> auth_session_forget(
    std::shared_ptr<AuthState> state);

}  // namespace zendrik::auth
