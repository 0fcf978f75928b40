// Sign-in to Zendrik ID with a one-time code sent by e-mail, with a second
// factor when the service asks for one: auth_email_start mails the code,
// auth_email_confirm trades the address and code (and, on a second call, the
// second-factor code) for a session. Blocking: run on the blocking pool.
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

inline constexpr std::string_view kEnterEmail = "Введите email";
inline constexpr std::string_view kEnterCode = "Введите код из письма";
inline constexpr std::string_view kCodeNotSent = "Не удалось отправить код";
inline constexpr std::string_view kCodeNotConfirmed = "Не удалось подтвердить код";

// The service's answer unchanged, or an account error string.
[[nodiscard]] std::expected<boost::json::value, std::string> auth_email_start(
    AuthPayload payload, std::shared_ptr<AuthState> state);

// {"status":"mfa_required"} when the service wants the second factor (nothing
// stored, no window shown), else the sign-in result of the e-mail session.
[[nodiscard]] std::expected<boost::json::value, std::string> auth_email_confirm(
    AppHandle& app, AuthPayload payload, std::shared_ptr<AuthState> state);

}  // namespace zendrik::auth
