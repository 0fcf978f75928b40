// Registration end to end against the Zendrik ID stand-in and gnome-keyring:
// the three steps, what the service received, and the new account signing
// in by e-mail.
#include "account_world.h"
#include "email_stand_in.h"
#include "lib/json.h"

#include <fmt/format.h>

namespace zendrik::test {
namespace {

using boost::json::object;
using boost::json::value;

// Each step feeds the next: the mailed code confirms the address, the confirmation returns a
// verification token, that token completes the registration, and only then can the account sign
// in. The steps cannot be reordered.
TEST_F(AccountFlow, RegisterThenSignInByEmail) {
  const std::string email = "grace@example.test";
  const value started =
      call("auth_register_email_start", fmt::format(R"({{"payload":{{"email":"{}"}}}})", email));
  EXPECT_EQ(to_json(started), R"({"message":"Код регистрации отправлен"})");
  const std::string code = mailed_code(origin(), email, "register");

  const value confirmed =
      call("auth_register_email_confirm",
           fmt::format(R"({{"payload":{{"email":"{}","code":"{}"}}}})", email, code));
  ASSERT_TRUE(confirmed.is_object()) << to_json(confirmed);
  // The token differs from run to run, so it is read from the answer and put into the expected
  // text. The comparison then still fixes the two keys, their order and the absence of others.
  const std::string verification(confirmed.at("email_verification_token").as_string());
  EXPECT_EQ(to_json(confirmed),
            fmt::format(R"({{"email_verification_token":"{}","email":"{}"}})", verification, email))
      << "passed on unchanged";

  // Upper-case digests, the profile consent refused, a password and a name
  // with blanks around them: all sent as they are.
  const std::string legal =
      fmt::format(R"({{"terms_accepted":true,"terms_version":" 2025-03 ","terms_hash":"{0}",)"
                  R"("terms_pdf_hash":"{1}","profile_consent":false,"consent_version":"c-7",)"
                  R"("consent_hash":"{1}","consent_pdf_hash":"{0}"}})",
                  std::string(64, 'A'), std::string(32, 'c') + std::string(32, 'D'));
  // Taken just before the last step, so the later check counts only the window request of
  // auth_register_complete.
  const int shown = window_requests();
  // The caller's names differ from the service's: "name" goes out as "full_name" and
  // "emailVerificationToken" as "email_verification_token". The "code" given here must not reach
  // the service at all.
  const value result = call(
      "auth_register_complete",
      fmt::format(R"({{"payload":{{"email":"{}","code":"ignored","emailVerificationToken":"{}",)"
                  R"("name":"  Grace Hopper ","username":"grace","password":" p ","legal":{}}}}})",
                  email, verification, legal));
  ASSERT_TRUE(result.is_object()) << to_json(result);
  EXPECT_EQ(result.at("status"), "ok");
  EXPECT_EQ(result.at("provider"), "email");
  EXPECT_EQ(result.at("user").at("provider"), "email");
  EXPECT_EQ(result.at("user").at("email"), value(email));
  EXPECT_EQ(result.at("rawProfile").at("full_name"), "  Grace Hopper ");
  EXPECT_EQ(result.at("token").at("refreshable"), true);
  EXPECT_EQ(window_requests(), shown + 1);
  // The credential issued last belongs to this registration. Its cookie value must be what the
  // keyring holds, under the protocol "email".
  const value issued = email_control(origin()).at("issued").as_array().back();
  EXPECT_EQ(stored_credential(), fmt::format(R"({{"token":"{}","protocol":"email"}})",
                                             std::string_view(issued.at("cookie").as_string())));

  const auto sent = requests_to("/api/id/auth/register");
  ASSERT_EQ(sent.size(), 1u);
  const std::string body(sent[0].at("body").as_string());
  // Comparing the whole body proves both what is sent and what is not. "mode":"personal" is added
  // without the caller giving it, and the blanks in the password and name survive.
  EXPECT_EQ(body, fmt::format(R"({{"email":"{}","password":" p ","full_name":"  Grace Hopper ",)"
                              R"("username":"grace","mode":"personal",)"
                              R"("email_verification_token":"{}","legal":{}}})",
                              email, verification, legal))
      << "the legal record goes out with its eight keys as received; no code";

  // The new account signs in by e-mail.
  const value again = sign_in_by_email(email);
  ASSERT_TRUE(again.is_object()) << to_json(again);
  EXPECT_EQ(again.at("status"), "ok");
  EXPECT_EQ(again.at("rawProfile").at("username"), "grace");
}

// A 428 answer that asks for a second factor is treated in registration like any other refusal:
// the command ends with its own fallback text.
TEST_F(AccountFlow, RegistrationHasNoSecondFactor) {
  const std::string hex(64, 'a');
  // Here the legal record is an array of eight values, in the order of the object's keys in the
  // test above. "{0}" puts the same 64-digit hash in all four hash places.
  const std::string complete = fmt::format(
      R"({{"payload":{{"email":"g@example.test","emailVerificationToken":"evt","name":"G",)"
      R"("username":"g","password":"p","legal":[true,"v","{0}","{0}",true,"v","{0}","{0}"]}}}})",
      hex);
  struct Row {
    std::string path, command, args, error;
  } rows[] = {
      {"/api/id/auth/register", "auth_register_complete", complete,
       "error:auth:Не удалось создать аккаунт"},
      {"/api/id/auth/register/email/confirm", "auth_register_email_confirm",
       R"({"payload":{"email":"g@example.test","code":"1"}})",
       "error:auth:Не удалось подтвердить код"},
  };
  for (const auto& row : rows) {
    // The scripted answer carries no message of its own, which is why the fallback text of each
    // command is expected.
    control(fmt::format(R"({{"path":"{}","status":428,"json":{{"require_mfa":true}}}})", row.path));
    const int shown = window_requests();
    EXPECT_EQ(error_of(call(row.command, row.args)), row.error) << row.path;
    // A failed step must not bring the window forward, unlike the completed registration above.
    EXPECT_EQ(window_requests(), shown);
  }
  // The service's own refusal text wins over the fallback.
  reset_stand_in();
  EXPECT_EQ(
      error_of(call("auth_register_email_start", R"({"payload":{"email":"ada@example.test"}})")),
      "error:auth:Email уже зарегистрирован");
  // None of the refused steps may leave a credential behind.
  EXPECT_EQ(stored_credential(), std::nullopt);
}

}  // namespace
}  // namespace zendrik::test
