// The e-mail sign-in end to end against the Zendrik ID stand-in and
// gnome-keyring: the second factor, the cookie custody and its refresh, the
// validation order, the exchange's failure rows, and a keyring that cannot
// be reached.
#include "account_world.h"
#include "auth/auth_session.h"
#include "email_stand_in.h"
#include "lib/json.h"
#include "platform/process.h"
#include "support/http_responder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

namespace zendrik::test {
namespace {

using boost::json::object;
using boost::json::value;

// The "error:" in front comes from AccountFlow::outcome; the rest is the command's own text.
const std::string kNetwork = "error:network:Сетевая ошибка. Попробуйте ещё раз.";

// The exact text kept in the keyring. It is compared as a string, so the order of the two keys
// matters as well.
std::string email_secret(std::string_view token) {
  return fmt::format(R"({{"token":"{}","protocol":"email"}})", token);
}

value body_of(const object& request) {
  return *parse_json(request.at("body").as_string());
}

// `extra` is placed directly after the code and must bring its own leading comma, as in
// `,"mfaCode":"246810"`.
std::string confirm_args(std::string_view email, std::string_view code,
                         std::string_view extra = "") {
  return fmt::format(R"({{"payload":{{"email":"{}","code":"{}"{}}}}})", email, code, extra);
}

// ---- Second factor ----------------------------------------------------------------

TEST_F(AccountFlow, SignInWithSecondFactor) {
  email_control(origin(), R"({"mfa":{"email":"ada@example.test","code":"246810"}})");
  const value started = call("auth_email_start", R"({"payload":{"email":"ada@example.test"}})");
  EXPECT_EQ(to_json(started), R"({"message":"Код отправлен","ttl":600})") << "unchanged";
  const std::string code = mailed_code(origin(), kAda);

  const int shown = window_requests();
  const value first = call("auth_email_confirm", confirm_args(kAda, code));
  // A missing second factor is a successful answer with a status, not an error, so the interface
  // can ask for the code and confirm again.
  EXPECT_EQ(to_json(first), R"({"status":"mfa_required"})");
  EXPECT_EQ(window_requests(), shown) << "no window for the second factor";
  EXPECT_EQ(stored_credential(), std::nullopt) << "nothing stored";

  ::testing::internal::CaptureStderr();
  // The same mailed code is sent again, now with the second factor, so the first attempt must not
  // have used it up. Standard error is captured around this call alone, and the search for secrets
  // at the end covers just that stretch.
  const value result =
      call("auth_email_confirm", confirm_args(kAda, code, R"(,"mfaCode":"246810")"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.is_object()) << to_json(result);
  const auto& r = result.as_object();
  EXPECT_EQ(r.at("status"), "ok");
  EXPECT_EQ(r.at("provider"), "email");
  const auto& token = r.at("token").as_object();
  EXPECT_FALSE(token.contains("refresh_token"));
  EXPECT_FALSE(token.contains("user")) << "only the session keys are copied";
  EXPECT_EQ(token.at("refreshable"), true);
  EXPECT_TRUE(token.at("expires_at").is_number());
  EXPECT_EQ(token.at("mfa_verified"), true);
  EXPECT_EQ(token.at("token_type"), "Bearer");
  EXPECT_EQ(to_json(r.at("rawProfile")),
            R"({"id":"user-ada","email":"ada@example.test","full_name":"Ada Lovelace",)"
            R"("username":"ada"})");
  EXPECT_EQ(r.at("user").at("provider"), "email");
  EXPECT_EQ(r.at("user").at("email"), value(kAda));
  EXPECT_EQ(r.at("user").at("fullName"), "Ada Lovelace");
  EXPECT_EQ(r.at("user").at("login"), "ada");

  // The cookie beat the body's token.
  const value issued = email_control(origin()).at("issued").as_array().back();
  // The last entry of `issued` belongs to the confirmation just made and holds the token sent as a
  // cookie and the one sent in the body.
  const std::string cookie(issued.at("cookie").as_string());
  const std::string body_token(issued.at("body").as_string());
  // Needed for the next check to mean anything: were the two tokens equal, the stored one could
  // not be traced to the cookie.
  ASSERT_NE(cookie, body_token);
  EXPECT_EQ(secret_tool_lookup(), email_secret(cookie));
  EXPECT_EQ(window_requests(), shown + 1) << "shown once";

  // What was sent: no mfa_code on the first try, the code as typed on the second.
  const auto confirms = requests_to("/api/id/auth/email-login/confirm");
  ASSERT_EQ(confirms.size(), 2u);
  // The whole body is compared, which shows that an absent second factor is left out, not sent as
  // null, and that the address travels as `identifier`.
  EXPECT_EQ(to_json(body_of(confirms[0])),
            fmt::format(R"({{"identifier":"{}","code":"{}"}})", kAda, code));
  EXPECT_EQ(body_of(confirms[1]).at("mfa_code"), "246810");
  EXPECT_EQ(confirms[0].at("headers").at("content-type"), "application/json");
  EXPECT_EQ(confirms[0].at("headers").at("accept"), "application/json");

  const std::string access(token.at("access_token").as_string());
  // Covers both codes, both refresh tokens and the access token; none may appear in the captured
  // log.
  for (const std::string& secret : {code, std::string("246810"), cookie, body_token, access})
    EXPECT_EQ(log.find(secret), std::string::npos) << "logged: " << log;
}

// ---- Refresh by the cookie ------------------------------------------------------

TEST_F(AccountFlow, EmailSessionRefreshesByItsCookie) {
  ASSERT_TRUE(sign_in_by_email(std::string(kAda)).is_object());
  // Read before the refresh, because the refresh issues a new token and the last entry is then a
  // different one.
  const std::string cookie(
      email_control(origin()).at("issued").as_array().back().at("cookie").as_string());

  const value refreshed = call("auth_session_refresh");
  ASSERT_TRUE(refreshed.is_object()) << to_json(refreshed);
  EXPECT_TRUE(refreshed.at("access_token").is_string());
  EXPECT_EQ(refreshed.at("refreshable"), true);
  EXPECT_FALSE(refreshed.as_object().contains("refresh_token"));
  const auto sent = requests_to("/api/id/auth/refresh");
  ASSERT_EQ(sent.size(), 1u);
  // For a credential stored with the e-mail protocol the token goes in the Cookie header, and the
  // JSON body stays empty.
  EXPECT_EQ(sent[0].at("headers").at("cookie"), value("zendrik_refresh=" + cookie));
  EXPECT_EQ(sent[0].at("body"), "{}");
  EXPECT_EQ(sent[0].at("headers").at("content-type"), "application/json");
  const std::string rotated(
      email_control(origin()).at("issued").as_array().back().at("cookie").as_string());
  EXPECT_NE(rotated, cookie);
  // The new token has to replace the stored one; the next refresh would otherwise send the token
  // that was already exchanged.
  EXPECT_EQ(stored_credential(), email_secret(rotated));

  // A base ending in "//" still reaches /api/id/auth/refresh.
  {
    // The override lasts for this block only. The count below is 2 because the request log still
    // holds the first refresh.
    ScopedEnv base("ZENDRIK_ID_API_BASE_URL", origin() + "/api/id//");
    ASSERT_TRUE(call("auth_session_refresh").is_object());
    EXPECT_EQ(requests_to("/api/id/auth/refresh").size(), 2u);
  }

  const std::string reauth = "error:reauth:Сессия Zendrik ID истекла. Войдите снова.";
  struct Row {
    int status;
    std::string answer, error;
    bool kept;
  } rows[] = {
      {401, R"({"error":"refresh token not found or expired"})", reauth, false},
      {403, R"({"error":"user not approved"})", reauth, false},
      {401, R"({"error":"Refresh token not found or expired"})",
       "error:network:Не удалось продлить сессию Zendrik ID (HTTP 401)", true},
      {403, R"({"error":"user not approved yet"})",
       "error:network:Не удалось продлить сессию Zendrik ID (HTTP 403)", true},
      {200, R"({"access_token":"a.b.c","expires_in":60})",
       "error:network:Сервер Zendrik ID не вернул продление сессии", true},
  };
  for (const auto& row : rows) {
    // Stored anew for each row, since the rows that ask for a new sign-in delete it.
    store_credential(email_secret("zr-row"));
    // The override serves one request, so it does not reach the next row's refresh.
    control(fmt::format(R"({{"path":"/api/id/auth/refresh","status":{},"json":{},"times":"once"}})",
                        row.status, row.answer));
    EXPECT_EQ(error_of(call("auth_session_refresh")), row.error) << row.answer;
    EXPECT_EQ(stored_credential(), row.kept ? std::optional(email_secret("zr-row")) : std::nullopt)
        << row.answer;
  }
}

// ---- Validation -------------------------------------------------------------------

TEST_F(AccountFlow, ValidationComesFirstAndSendsNothing) {
  const std::string hex(64, 'a');
  // Starts from a valid record and overwrites the keys named in `change`; an empty `change`
  // returns it valid. One digest fills all four places through `{0}`, and the doubled braces are
  // literal ones for fmt.
  auto legal = [&](std::string_view change) {
    auto record = *parse_json(fmt::format(
        R"({{"terms_accepted":true,"terms_version":"v1","terms_hash":"{0}","terms_pdf_hash":"{0}",)"
        R"("profile_consent":false,"consent_version":"v2","consent_hash":"{0}",)"
        R"("consent_pdf_hash":"{0}"}})",
        hex));
    if (!change.empty()) {
      // Kept in a named value because the loop below walks its object by reference.
      const value changes = *parse_json(change);
      for (const auto& [key, v] : changes.as_object()) record.as_object()[key] = v;
    }
    return to_json(record);
  };
  // Every registration field except the legal record, all filled in. Rows that add a faulty legal
  // record to it have no other fault that could explain the error.
  const std::string form =
      R"("email":"g@example.test","password":"p","name":"Grace","username":"grace",)"
      R"("emailVerificationToken":"evt")";
  // The registration rows follow the order of checks: legal record, e-mail, password, name, login,
  // confirmed e-mail. Each later row fills the fields before the one it tests. White space counts
  // as empty, including the Unicode spaces U+2003, U+3000 and U+00A0. The digest rows use 63
  // digits, 65 digits, and 64 characters ending in g. In the last row a filled `code` does not
  // make up for a blank verification token.
  struct Row {
    std::string command, payload, error;
  } rows[] = {
      {"auth_email_start", "{}", "Введите email"},
      {"auth_email_start", R"({"email":null})", "Введите email"},
      {"auth_email_start", R"({"email":" \t\u2003\u3000"})", "Введите email"},
      {"auth_email_confirm", R"({"email":"  ","code":" "})", "Введите email"},
      {"auth_email_confirm", R"({"email":"a@b","code":"\u00a0"})", "Введите код из письма"},
      {"auth_register_email_start", R"({"email":"\n"})", "Введите email"},
      {"auth_register_email_confirm", R"({"email":" ","code":""})", "Введите email"},
      {"auth_register_email_confirm", R"({"email":"a@b"})", "Введите код из письма"},
      {"auth_register_complete", R"({"legal":null})", "Подтвердите условия регистрации"},
      {"auth_register_complete", "{" + form + "}", "Подтвердите условия регистрации"},
      {"auth_register_complete",
       R"({"legal":)" + legal(R"({"terms_accepted":false,"terms_version":" ","terms_hash":"x"})") +
           "}",
       "Примите пользовательское соглашение"},
      {"auth_register_complete",
       "{" + form + R"(,"legal":)" + legal(R"({"terms_version":"   "})") + "}",
       "Не указана редакция документов"},
      {"auth_register_complete",
       "{" + form + R"(,"legal":)" + legal(R"({"consent_version":""})") + "}",
       "Не указана редакция документов"},
      {"auth_register_complete",
       "{" + form + R"(,"legal":)" + legal(R"({"terms_hash":")" + hex.substr(1) + "\"}") + "}",
       "Не удалось проверить редакцию документов"},
      {"auth_register_complete",
       "{" + form + R"(,"legal":)" + legal(R"({"consent_hash":")" + hex + "a\"}") + "}",
       "Не удалось проверить редакцию документов"},
      {"auth_register_complete",
       "{" + form + R"(,"legal":)" + legal(R"({"consent_pdf_hash":")" + hex.substr(1) + "g\"}") +
           "}",
       "Не удалось проверить редакцию документов"},
      {"auth_register_complete", R"({"legal":)" + legal("") + "}", "Введите email"},
      {"auth_register_complete",
       R"({"email":"g@example.test","password":" ","legal":)" + legal("") + "}", "Введите пароль"},
      {"auth_register_complete",
       R"({"email":"g@example.test","password":"p","name":"","legal":)" + legal("") + "}",
       "Введите имя"},
      {"auth_register_complete",
       R"({"email":"g@example.test","password":"p","name":"G","username":"\t","legal":)" +
           legal("") + "}",
       "Введите логин"},
      {"auth_register_complete",
       R"({"email":"g@example.test","password":"p","name":"G","username":"g","code":"123456",)"
       R"("emailVerificationToken":"  ","legal":)" +
           legal("") + "}",
       "Email не подтверждён"},
  };
  for (const auto& row : rows) {
    const value got = call(row.command, R"({"payload":)" + row.payload + "}");
    EXPECT_EQ(error_of(got), "error:validation:" + row.error) << row.command << " " << row.payload;
  }
  // SetUp emptied the request log, so an empty list here proves that none of the rows above sent
  // anything.
  EXPECT_TRUE(requests().empty()) << "not even the configuration was fetched";
}

// ---- Exchange rows -----------------------------------------------------------------

TEST_F(AccountFlow, ExchangeAnswerRows) {
  const std::string confirm_path = "/api/id/auth/email-login/confirm";
  struct Row {
    std::string what, command, control, mode, error;
  } rows[] = {
      {"HTML 200", "auth_email_confirm",
       R"({"path":"/api/id/auth/email-login/confirm","body":"<html>hi</html>","contentType":"text/html"})",
       "", kNetwork},
      {"empty 204", "auth_email_confirm",
       R"({"path":"/api/id/auth/email-login/confirm","status":204,"body":""})", "", kNetwork},
      {"non-JSON 500", "auth_email_start",
       R"({"path":"/api/id/auth/email-login/request","status":500,"body":"Internal error"})", "",
       kNetwork},
      {"error a number (confirm)", "auth_email_confirm", "", "error-number",
       "error:auth:Не удалось подтвердить код"},
      {"error a number (start)", "auth_email_start",
       R"({"path":"/api/id/auth/email-login/request","status":400,"json":{"error":7}})", "",
       "error:auth:Не удалось отправить код"},
      {"error empty", "auth_email_confirm", "", "error-empty", "error:auth:"},
      {"428 without the key", "auth_email_confirm", "", "428-no-key",
       "error:auth:Не удалось подтвердить код"},
      {"428 with an error and no key", "auth_email_confirm",
       R"({"path":"/api/id/auth/email-login/confirm","status":428,"json":{"error":"Нужен код"}})",
       "", "error:auth:Нужен код"},
      {"428 with require_mfa null", "auth_email_confirm",
       R"({"path":"/api/id/auth/email-login/confirm","status":428,"json":{"require_mfa":null}})",
       "", R"({"status":"mfa_required"})"},
      {"428 with require_mfa false", "auth_email_confirm",
       R"({"path":"/api/id/auth/email-login/confirm","status":428,"json":{"require_mfa":false}})",
       "", R"({"status":"mfa_required"})"},
      {"require_mfa with 401", "auth_email_confirm",
       R"({"path":"/api/id/auth/email-login/confirm","status":401,"json":{"require_mfa":true}})",
       "", "error:auth:Не удалось подтвердить код"},
  };
  for (const auto& row : rows) {
    reset_stand_in();
    if (!row.control.empty()) control(row.control);
    // Sent for every row; an empty mode column stands for "normal".
    email_control(origin(), R"({"confirm":")" + (row.mode.empty() ? "normal" : row.mode) + "\"}");
    const int shown = window_requests();
    // The start command gets the same payload, with a code it does not need.
    const value got = call(row.command, confirm_args(kAda, "000000"));
    // Errors are compared as plain text and objects as JSON, so the rows that end in mfa_required
    // fit in the same column.
    EXPECT_EQ(got.is_string() ? std::string(got.get_string()) : to_json(got), row.error)
        << row.what;
    EXPECT_EQ(window_requests(), shown) << row.what;
  }
  // Checked once after the loop: none of the failures or second-factor answers may have left a
  // credential behind.
  EXPECT_EQ(stored_credential(), std::nullopt);

  // The configuration cannot be had: the request still reaches the built-in base.
  reset_stand_in();
  {
    ScopedEnv config("ZENDRIK_AUTH_CONFIG_URL",
                     "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/auth.json");
    const value started = call("auth_email_start", R"({"payload":{"email":" ada@example.test "}})");
    EXPECT_TRUE(started.is_object()) << to_json(started);
  }
  const auto sent = requests_to("/api/id/auth/email-login/request");
  ASSERT_EQ(sent.size(), 1u);
  // The blanks count for the emptiness check only; the address itself goes out as typed.
  EXPECT_EQ(body_of(sent[0]).at("identifier"), " ada@example.test ") << "sent untrimmed";
  EXPECT_EQ(requests_to(confirm_path).size(), 0u);
}

// Which refresh token the confirmation keeps, by the Set-Cookie headers.
TEST_F(AccountFlow, CookieCustodyRows) {
  struct Row {
    std::string mode;
    std::string expect;  // "cookie", "body" or "none"
  } rows[] = {{"normal", "cookie"},     {"two-cookies", "cookie"}, {"body-only", "body"},
              {"cookie-blank", "body"}, {"cookie-case", "body"},   {"no-refresh", "none"}};
  for (const auto& row : rows) {
    // An older credential is in place before every row. In the "no-refresh" row it must be gone
    // afterwards, since it would otherwise outlive the session it belonged to.
    store_credential(email_secret("zr-before"));
    email_control(origin(), R"({"confirm":")" + row.mode + "\"}");
    const value result = sign_in_by_email(std::string(kAda));
    ASSERT_TRUE(result.is_object()) << row.mode << ": " << to_json(result);
    // Read after the sign-in, so the last entry is the one issued to this row.
    const value issued = email_control(origin()).at("issued").as_array().back();
    if (row.expect == "none") {
      EXPECT_EQ(stored_credential(), std::nullopt) << row.mode;
      EXPECT_EQ(result.at("token").at("refreshable"), false) << row.mode;
    } else {
      // `expect` doubles as the key into the issued entry: "cookie" or "body" selects the token
      // that must have been stored.
      EXPECT_EQ(stored_credential(), email_secret(issued.at(row.expect).as_string())) << row.mode;
      EXPECT_EQ(result.at("token").at("refreshable"), true) << row.mode;
    }
  }
}

// A successful confirmation whose answer has no "user".
TEST_F(AccountFlow, AnswerWithoutUser) {
  // The confirm route answers with fixed JSON, so any code will do and no mail is requested. No
  // cookie is set, which leaves the body's `zb-1` as the token to store.
  control(R"({"path":"/api/id/auth/email-login/confirm","json":{"access_token":"a.b.c",)"
          R"("token_type":"Bearer","refresh_token":"zb-1","extra":"x"}})");
  const value result = call("auth_email_confirm", confirm_args(kAda, "1"));
  ASSERT_TRUE(result.is_object()) << to_json(result);
  EXPECT_TRUE(result.at("rawProfile").is_null());
  // The user record keeps its full set of keys when the server sends no user: missing values
  // become null or an empty string, and only the provider is known.
  EXPECT_EQ(to_json(result.at("user")),
            R"({"avatarUrl":null,"email":"","fullName":null,"id":null,"login":"","name":"",)"
            R"("organizationId":null,"preferredName":null,"provider":"email"})");
  EXPECT_FALSE(result.at("token").as_object().contains("extra"));
  EXPECT_EQ(stored_credential(), email_secret("zb-1"));
}

// ---- The keyring out of reach -----------------------------------------------------------

// Runs in a child process of this program whose session bus does not exist.
TEST_F(AccountFlow, DISABLED_KeyringChild) {
  // The DISABLED_ prefix keeps this test out of a normal run. If it is started by hand without the
  // child setting, it stops here.
  ASSERT_NE(std::getenv(kChildSetting), nullptr);
  const std::string email(kAda);
  // Requesting a code does not need the keyring, so this step must still succeed.
  ASSERT_TRUE(call("auth_email_start", R"({"payload":{"email":"ada@example.test"}})").is_object());
  const value got = call("auth_email_confirm", confirm_args(email, mailed_code(origin(), email)));
  // The same failure keep_refresh_token gives on its own, in this process.
  value record = boost::json::object();
  // Produces the expected text by making the same failure happen directly, so the test does not
  // have to spell out the keyring's own message.
  const auto direct = auth::auth_session::keep_refresh_token(
      record, auth::auth_session::RefreshProtocol::Email, std::string("zr-x"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(error_of(got), "error:" + direct.error());
  // Zero can be compared directly because the child is a new process that runs this test alone.
  EXPECT_EQ(window_requests(), 0) << "the window is not shown";
}

TEST_F(AccountFlow, KeyringUnreachable) {
  // Gives a fresh directory in which "no-bus" does not exist, so the child's session bus address
  // leads nowhere.
  TempDir dir;
  // Resolves the link to the path of this test program, so the child runs the same binary.
  platform::Command child(std::filesystem::read_symlink("/proc/self/exe").string());
  child
      .args({"--gtest_filter=AccountFlow.DISABLED_KeyringChild", "--gtest_also_run_disabled_tests"})
      .env(kChildSetting, "1")
      .env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string())
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::pipe);
  auto ran = platform::output(std::move(child));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->status.success()) << ran->stdout_text << ran->stderr_text;
  // A gtest run whose filter matches nothing can also exit with success. Looking for one passed
  // test catches a child test that was renamed without changing the filter above.
  EXPECT_NE(ran->stdout_text.find("[  PASSED  ] 1 test"), std::string::npos) << ran->stdout_text;
}

}  // namespace
}  // namespace zendrik::test
