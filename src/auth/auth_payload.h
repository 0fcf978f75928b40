// AuthPayload: the argument record of the sign-in commands (browser sign-in,
// e-mail sign-in and registration). Every field is an optional text taken
// exactly as sent (no trimming); null counts as absent. The positional form
// is an array of exactly these five values in this order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "lib/command_types.h"

namespace zendrik::auth {

struct AuthPayload {
  static constexpr std::string_view kRecordName = "AuthPayload";
  std::optional<std::string> provider;    // "zendrik" (when absent) or "yandex"
  std::optional<std::string> login_hint;  // suggested on the authorization page
  std::optional<std::string> email;       // e-mail sign-in and registration
  std::optional<std::string> code;        // e-mail sign-in and registration
  std::optional<std::string> mfa_code;    // e-mail sign-in's second factor
  static constexpr auto record_fields() {
    return std::tuple{field("provider", &AuthPayload::provider),
                      field("loginHint", &AuthPayload::login_hint),
                      field("email", &AuthPayload::email), field("code", &AuthPayload::code),
                      field("mfaCode", &AuthPayload::mfa_code)};
  }
};

}  // namespace zendrik::auth
