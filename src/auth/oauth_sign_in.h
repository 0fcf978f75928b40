// The browser sign-in to Zendrik ID (directly, or with a Yandex account
// through Zendrik ID's own Yandex route): authorization code with PKCE,
// back through a loopback listener or a deep link, the refresh token into
// the credential store, and the sign-in result for the interface.
//
// It blocks for up to the wait limit and then for the requests after the
// callback: run it on the blocking pool.
#pragma once

#include <boost/json/value.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "auth/auth_payload.h"
#include "auth/auth_state.h"

namespace zendrik {
class AppHandle;
}

namespace zendrik::auth {

inline constexpr std::string_view kUnknownProvider = "Неизвестный провайдер входа";
inline constexpr std::string_view kSignInTimedOut = "Время авторизации истекло";
inline constexpr std::string_view kSignInCancelled = "Вход отменён";
inline constexpr std::string_view kCallbackServerStopped = "OAuth callback server stopped";

// {"provider": "zendrik", "token": …, "user": …, "rawProfile": …}, or an
// account error string.
[[nodiscard]] std::expected<boost::json::value, std::string> auth_oauth_start_flow(
    std::shared_ptr<AuthState> state, const AuthPayload& payload);

// The command: the flow, then the main window brought forward whatever the
// outcome.
[[nodiscard]] std::expected<boost::json::value, std::string> auth_oauth_start(
    AppHandle& app, AuthPayload payload, std::shared_ptr<AuthState> state);

}  // namespace zendrik::auth
