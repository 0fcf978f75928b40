// Registering a new Zendrik ID account by e-mail, in the three steps the
// interface drives: a code mailed to the address, the code traded for an
// e-mail verification token, and the account created with its details and
// legal consents, then signed in as a confirmed e-mail sign-in is. Nothing
// is kept between the steps. Blocking: run on the blocking pool.
#pragma once

#include <boost/json/value.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "auth/auth_state.h"
#include "auth/registration_legal.h"
#include "lib/command_types.h"

namespace zendrik {
class AppHandle;
}

namespace zendrik::auth {

inline constexpr std::string_view kConfirmTerms = "Подтвердите условия регистрации";
inline constexpr std::string_view kEnterPassword = "Введите пароль";
inline constexpr std::string_view kEnterName = "Введите имя";
inline constexpr std::string_view kEnterLogin = "Введите логин";
inline constexpr std::string_view kEmailUnverified = "Email не подтверждён";
inline constexpr std::string_view kAccountNotCreated = "Не удалось создать аккаунт";

// The argument of the three commands. Texts are taken as sent (null counts
// as absent); the positional form is an array of exactly these seven values.
struct RegisterPayload {
  static constexpr std::string_view kRecordName = "RegisterPayload";
  std::optional<std::string> email;
  std::optional<std::string> code;
  std::optional<std::string> email_verification_token;
  std::optional<std::string> name;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<RegistrationLegalChoice> legal;

  static constexpr auto record_fields() {
    using R = RegisterPayload;
    return std::tuple{field("email", &R::email),
                      field("code", &R::code),
                      field("emailVerificationToken", &R::email_verification_token),
                      field("name", &R::name),
                      field("username", &R::username),
                      field("password", &R::password),
                      field("legal", &R::legal)};
  }
};

// Each answers the service's JSON unchanged, or an account error string.
[[nodiscard]] std::expected<boost::json::value, std::string> auth_register_email_start(
    RegisterPayload payload, std::shared_ptr<AuthState> state);
[[nodiscard]] std::expected<boost::json::value, std::string> auth_register_email_confirm(
    RegisterPayload payload, std::shared_ptr<AuthState> state);

// The sign-in result of the new account's e-mail session.
[[nodiscard]] std::expected<boost::json::value, std::string> auth_register_complete(
    AppHandle& app, RegisterPayload payload, std::shared_ptr<AuthState> state);

}  // namespace zendrik::auth
