// The profile command and the account API against the Zendrik ID stand-in:
// the merge rules by the stand-in's answers, the allow-list seen from the
// service's side, the answer and error texts, and stalled peers.
#include "account_world.h"
#include "email_stand_in.h"
#include "lib/json.h"
#include "support/scoped_env.h"
#include "support/test_time.h"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

namespace zendrik::test {
namespace {

using boost::json::object;
using boost::json::value;

// ---- auth_profile_get -------------------------------------------------------------

TEST_F(AccountFlow, ProfileOfAnEmailSession) {
  const value session = sign_in_by_email(std::string(kAda));
  ASSERT_TRUE(session.is_object()) << to_json(session);
  // Counted after the sign-in, so that requests_after(before) holds the profile command's requests
  // alone.
  const std::size_t before = requests().size();
  const value token = session.at("token");

  // No provider: zendrik, with the account profile and the spaces.
  const value profile = call("auth_profile_get", R"({"payload":{"token":)" + to_json(token) + "}}");
  ASSERT_TRUE(profile.is_object()) << to_json(profile);
  EXPECT_EQ(profile.at("provider"), "zendrik");
  // With an account profile at hand, the raw profile keeps the two documents apart, under
  // "userinfo" and "account".
  const auto& raw = profile.at("rawProfile").as_object();
  EXPECT_EQ(raw.at("userinfo").at("sub"), "user-1");
  EXPECT_EQ(raw.at("account").at("username"), "ada");
  EXPECT_EQ(to_json(raw.at("account").at("spaces")), R"([{"slug":"main","name":"Main space"}])");
  // The spaces were merged into the account object, so they must not appear a second time at the
  // top.
  EXPECT_FALSE(raw.contains("spaces"));
  EXPECT_EQ(profile.at("user").at("provider"), "zendrik");
  EXPECT_EQ(profile.at("user").at("organizationId"), "org-1") << "from the account profile";
  std::vector<std::string> paths;
  for (const auto& r : requests_after(before)) {
    // Configuration fetches are left out: they are not part of the expected sequence and are not
    // checked for the token.
    if (r.at("path").as_string().starts_with("/.well-known/")) continue;
    paths.emplace_back(r.at("path").as_string());
    EXPECT_EQ(r.at("headers").at("authorization"),
              value("Bearer " + std::string(token.at("access_token").as_string())));
    EXPECT_EQ(r.at("headers").at("accept"), "application/json");
  }
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/oauth/userinfo", "/api/id/auth/me", "/api/id/auth/spaces"}))
      << "in sequence";
}

// The rows fix the merge rules. An account object gives {"userinfo", "account"} with the spaces
// inside the account; an account array cannot hold them, so they stand beside it. Without an
// account profile the user info itself is the result, with the spaces at its top or inside its own
// "account" object. The spaces are the answer's "spaces" member, even when null, else "data", else
// the whole answer.
TEST_F(AccountFlow, ProfileRows) {
  const std::string userinfo = R"({"sub":"u-1","email":"u@example.test","name":"U"})";
  // Doubled braces are literal ones for fmt. `json` is pasted in as it is and must be valid JSON.
  auto script = [](std::string_view path, int status, std::string_view json) {
    return fmt::format(R"({{"path":"{}","status":{},"json":{}}})", path, status, json);
  };
  // For answers that are not JSON. `text` lands inside a JSON string unescaped, so it may hold no
  // quotes or backslashes.
  auto body = [](std::string_view path, int status, std::string_view text) {
    return fmt::format(R"({{"path":"{}","status":{},"body":"{}","contentType":"text/html"}})", path,
                       status, text);
  };
  // Failures of these two fetches are not errors of the command: with both at 404 the user info
  // alone makes up the raw profile.
  const std::string me404 = script("/api/id/auth/me", 404, R"({"message":"no"})");
  const std::string spaces404 = script("/api/id/auth/spaces", 404, R"({"message":"no"})");
  const std::string info = script("/oauth/userinfo", 200, userinfo);
  // The error rows show that the "error" member decides, not the status: {"error":null} fails with
  // status 200, while a 401 that has just a "message" passes as a profile. A string in
  // "error_description" becomes the error text even when empty; any other type gives the general
  // text.
  struct Row {
    // `what` labels a failure; `payload` is the JSON put under "payload" in the call.
    std::string what, payload;
    std::vector<std::string> controls;
    std::string expect;                   // "error:<text>", or the rawProfile's JSON
    // Empty means not checked, not that no request is expected.
    std::vector<std::string> paths = {};  // the service requests, when checked
  } rows[] = {
      {"token null", R"({"token":null})", {}, "error:Auth token is required", {}},
      {"no token", R"({"provider":"yandex"})", {}, "error:Auth token is required", {}},
      {"401 with message, both fetches failing",
       R"({"token":"t"})",
       {script("/oauth/userinfo", 401, R"({"message":"nope"})"), me404, spaces404},
       R"({"message":"nope"})"},
      {"error null",
       R"({"token":"t"})",
       {script("/oauth/userinfo", 200, R"({"error":null})")},
       "error:Не удалось получить профиль пользователя"},
      {"error_description empty",
       R"({"token":"t"})",
       {script("/oauth/userinfo", 400, R"({"error":"x","error_description":""})")},
       "error:"},
      {"error_description not a string",
       R"({"token":"t"})",
       {script("/oauth/userinfo", 400, R"({"error":"x","error_description":1})")},
       "error:Не удалось получить профиль пользователя"},
      {"HTML user info",
       R"({"token":"t"})",
       {body("/oauth/userinfo", 200, "<html></html>")},
       "error:the answer is not JSON"},
      {"account profile down, spaces up",
       R"({"token":"t"})",
       {info, me404, script("/api/id/auth/spaces", 200, R"({"spaces":[{"slug":"s"}]})")},
       R"({"sub":"u-1","email":"u@example.test","name":"U","spaces":[{"slug":"s"}]})"},
      {"user info with an account object",
       R"({"token":"t"})",
       {script("/oauth/userinfo", 200, R"({"sub":"u","account":{"id":"a"}})"), me404,
        script("/api/id/auth/spaces", 200, R"([1,2])")},
       R"({"sub":"u","account":{"id":"a","spaces":[1,2]}})"},
      {"spaces as data",
       R"({"token":"t"})",
       {info, me404, script("/api/id/auth/spaces", 200, R"({"data":["d"],"other":1})")},
       R"({"sub":"u-1","email":"u@example.test","name":"U","spaces":["d"]})"},
      {"spaces null",
       R"({"token":"t"})",
       {info, me404, script("/api/id/auth/spaces", 200, R"({"spaces":null,"data":[1]})")},
       R"({"sub":"u-1","email":"u@example.test","name":"U","spaces":null})"},
      {"account profile an object",
       R"({"token":"t"})",
       {info, script("/api/id/auth/me", 200, R"({"id":"a-1"})"),
        script("/api/id/auth/spaces", 200, R"({"spaces":[]})")},
       R"({"userinfo":{"sub":"u-1","email":"u@example.test","name":"U"},)"
       R"("account":{"id":"a-1","spaces":[]}})"},
      {"account profile an array",
       R"({"token":"t"})",
       {info, script("/api/id/auth/me", 200, R"([{"id":"a-1"}])"),
        script("/api/id/auth/spaces", 200, R"({"spaces":["s"]})")},
       R"({"userinfo":{"sub":"u-1","email":"u@example.test","name":"U"},)"
       R"("account":[{"id":"a-1"}],"spaces":["s"]})"},
      {"provider yandex: one OAuth request",
       R"({"provider":"yandex","token":"y-token"})",
       {},
       R"({"id":"1000","login":"ada.yandex","default_email":"ada@yandex.test",)"
       R"("display_name":"Ada Y","real_name":"Ada Lovelace"})",
       {"/yandex/info"}},
  };
  for (const auto& row : rows) {
    // Drops the scripted answers and the recorded requests of the row before, which the checks for
    // sent requests rely on.
    reset_stand_in();
    for (const auto& c : row.controls) control(c);
    const value got = call("auth_profile_get", R"({"payload":)" + row.payload + "}");
    // A bare "error:" is a valid expectation too: it stands for an empty error text.
    if (row.expect.starts_with("error:")) {
      EXPECT_EQ(error_of(got), row.expect) << row.what;
      // The token is checked before anything is fetched. requests() is used because it also
      // records configuration fetches.
      if (row.expect == "error:Auth token is required") {
        EXPECT_TRUE(requests().empty()) << row.what << ": not even the configuration";
      }
      continue;
    }
    ASSERT_TRUE(got.is_object()) << row.what << ": " << to_json(got);
    // Compares the serialized text, so the order of the members counts as well as their values.
    EXPECT_EQ(to_json(got.at("rawProfile")), row.expect) << row.what;
    if (!row.paths.empty()) {
      std::vector<std::string> paths;
      for (const auto& r : service_requests()) paths.emplace_back(r.at("path").as_string());
      EXPECT_EQ(paths, row.paths) << row.what;
    }
  }
  // Provider "email" takes the maker's settings (here from the environment)
  // and fetches no account documents.
  reset_stand_in();
  // Has to follow the reset, which would have dropped it.
  control(info);
  {
    // The block ends these settings before the Yandex case below runs.
    ScopedEnv id("ZENDRIK_CLIENT_ID", "c-1");
    ScopedEnv authorize("ZENDRIK_AUTHORIZATION_URL", origin() + "/oauth/authorize");
    ScopedEnv token("ZENDRIK_TOKEN_URL", origin() + "/oauth/token");
    ScopedEnv userinfo_url("ZENDRIK_USERINFO_URL", origin() + "/oauth/userinfo");
    const value got = call("auth_profile_get", R"({"payload":{"provider":"email","token":"t"}})");
    ASSERT_TRUE(got.is_object()) << to_json(got);
    // The user info comes back unchanged, with neither "account" nor "spaces" merged in.
    EXPECT_EQ(to_json(got.at("rawProfile")), userinfo);
    EXPECT_EQ(got.at("user").at("provider"), "email");
    const auto sent = service_requests();
    // Guards sent[0] and proves that neither the account profile nor the spaces were asked for.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("path"), "/oauth/userinfo");
  }

  // The Yandex rules and the "OAuth" scheme.
  reset_stand_in();
  const value yandex = call("auth_profile_get", R"({"payload":{"provider":"yandex","token":"y"}})");
  ASSERT_TRUE(yandex.is_object()) << to_json(yandex);
  EXPECT_EQ(yandex.at("provider"), "yandex");
  EXPECT_EQ(yandex.at("user").at("provider"), "yandex");
  EXPECT_EQ(yandex.at("user").at("login"), "ada.yandex");
  EXPECT_EQ(yandex.at("user").at("email"), "ada@yandex.test");
  const auto sent = service_requests();
  ASSERT_EQ(sent.size(), 1u);
  // Yandex gets the token under the scheme "OAuth", where the account service gets "Bearer".
  EXPECT_EQ(sent[0].at("headers").at("authorization"), "OAuth y");
}

TEST_F(AccountFlow, ProfileAddresses) {
  // The id "alt" shows in the result which address the account profile was read from.
  control(R"({"path":"/alt/me","json":{"id":"alt"}})");
  control(R"({"path":"/oauth/userinfo","json":{"sub":"u"}})");
  control(R"({"path":"/api/id/auth/spaces","json":{"spaces":[]}})");
  // A setting of blanks alone counts as not set, so the address falls through to
  // ZENDRIK_PROFILE_URL.
  ScopedEnv blank("ZENDRIK_ACCOUNT_PROFILE_URL", "  ");
  ScopedEnv second("ZENDRIK_PROFILE_URL", origin() + "/alt/me");
  // This base is set to show that it does not move the spaces request, which still goes to
  // /api/id/auth/spaces.
  ScopedEnv base("ZENDRIK_ID_API_BASE_URL", origin() + "/elsewhere");
  const value got = call("auth_profile_get", R"({"payload":{"token":"t"}})");
  ASSERT_TRUE(got.is_object()) << to_json(got);
  EXPECT_EQ(to_json(got.at("rawProfile")),
            R"({"userinfo":{"sub":"u"},"account":{"id":"alt","spaces":[]}})");
  std::vector<std::string> paths;
  for (const auto& r : service_requests()) paths.emplace_back(r.at("path").as_string());
  EXPECT_EQ(paths, (std::vector<std::string>{"/oauth/userinfo", "/alt/me", "/api/id/auth/spaces"}))
      << "the spaces address is always the site's";
}

// ---- account_api_request ------------------------------------------------------------

class AccountApi : public AccountFlow {
 protected:
  void SetUp() override {
    AccountFlow::SetUp();
    const value session = sign_in_by_email(std::string(kAda));
    ASSERT_TRUE(session.is_object()) << to_json(session);
    // token_ is the whole token as JSON text, ready to be pasted into a payload; access_ is the
    // bare access token, for comparing with the Authorization header.
    token_ = to_json(session.at("token"));
    access_ = std::string(session.at("token").at("access_token").as_string());
    // Leaves the sign-in's own requests out of sent().
    mark();
  }
  // Forgets the requests so far (a reset would forget the token too).
  void mark() { seen_ = requests().size(); }
  // Does not move the mark, so requests add up over several calls until the next mark().
  std::vector<object> sent() { return requests_after(seen_); }
  // `extra` adds members to the payload and must begin with a comma, as in ,"body":null. Method
  // and path are pasted in unescaped.
  value request(std::string_view method, std::string_view path, std::string_view extra = "") {
    return call("account_api_request",
                fmt::format(R"({{"payload":{{"token":{},"method":"{}","path":"{}"{}}}}})", token_,
                            method, path, extra));
  }
  std::string token_, access_;
  // The number of recorded requests at the last mark(); sent() returns those after it.
  std::size_t seen_ = 0;
};

// The token is checked before the route: an unlisted path without a token still gets the sign-in
// text. After that the method is not trimmed, the path is matched by case, and a query is refused.
// A session id may not be empty or hold a dot, a slash or a letter such as ё.
TEST_F(AccountApi, RefusedCallsSendNothing) {
  // One more x in the row below makes 129 characters, one over the limit; the next test shows that
  // 128 are accepted.
  const std::string id128(128, 'x');
  struct Row {
    std::string payload, error;
  } rows[] = {
      {R"({"path":"not/listed"})", "Нужно войти в Zendrik ID"},
      {R"({"token":null,"method":"GET","path":"oauth/providers"})", "Нужно войти в Zendrik ID"},
      {R"({"token":"t","method":" GET","path":"oauth/providers"})",
       "Этот запрос к аккаунту недоступен из приложения"},
      {R"({"token":"t","method":"GET ","path":"oauth/providers"})",
       "Этот запрос к аккаунту недоступен из приложения"},
      {R"({"token":"t","method":"PATCH","path":"profile"})",
       "Этот запрос к аккаунту недоступен из приложения"},
      {R"({"token":"t","method":"HEAD","path":"oauth/providers"})",
       "Этот запрос к аккаунту недоступен из приложения"},
      {R"({"token":"t","path":"oauth/providers?all=1"})",
       "Этот запрос к аккаунту недоступен из приложения"},
      {R"({"token":"t","path":" oauth/providers"})",
       "Этот запрос к аккаунту недоступен из приложения"},
      {R"({"token":"t","path":"Oauth/providers"})",
       "Этот запрос к аккаунту недоступен из приложения"},
      {R"({"token":"t"})", "Этот запрос к аккаунту недоступен из приложения"},
      {R"({"token":"t","method":"DELETE","path":"sessions/)" + id128 + R"(x"})",
       "Этот запрос к аккаунту недоступен из приложения"},
      {R"({"token":"t","method":"DELETE","path":"sessions/"})",
       "Этот запрос к аккаунту недоступен из приложения"},
      {R"({"token":"t","method":"DELETE","path":"sessions/a.b"})",
       "Этот запрос к аккаунту недоступен из приложения"},
      {R"({"token":"t","method":"DELETE","path":"sessions/a/b"})",
       "Этот запрос к аккаунту недоступен из приложения"},
      {R"({"token":"t","method":"DELETE","path":"sessions/ё"})",
       "Этот запрос к аккаунту недоступен из приложения"},
  };
  // Uses call() instead of request(), because the rows bring their own token or none, and some
  // leave out the method or the path.
  for (const auto& row : rows)
    EXPECT_EQ(error_of(call("account_api_request", R"({"payload":)" + row.payload + "}")),
              "error:" + row.error)
        << row.payload;
  // The mark dates from SetUp, so this one check covers all the rows.
  EXPECT_TRUE(sent().empty()) << "no request, not even the configuration";
}

// Methods are accepted in any case and sent in capitals, and slashes at either end of the path are
// dropped. PUT and POST send {} when the body is missing or null, while GET and DELETE send no
// body, even when the caller gives one.
TEST_F(AccountApi, AdmittedCallsReachTheirRoute) {
  const std::string id128(128, 'Z');
  struct Row {
    std::string method, path, extra;
    // sent_path is relative to /api/id/auth/. An empty sent_body also means that no Content-Type
    // header may be sent.
    std::string sent_method, sent_path, sent_body, answer;
  } rows[] = {
      {"get", "/oauth/providers/", "", "GET", "oauth/providers", "",
       R"({"providers":[{"provider":"yandex","linked":false}]})"},
      {"GET", "security/activity", "", "GET", "security/activity", "",
       R"({"sessions":[{"id":"session-1","current":true}]})"},
      {"put", "profile", R"(,"body":{"name":"Ada"})", "PUT", "profile", R"({"name":"Ada"})",
       R"({"ok":true,"profile":{"name":"Ada"}})"},
      {"PUT", "password", R"(,"body":null)", "PUT", "password", "{}", R"({"ok":true})"},
      {"POST", "me/delete", "", "POST", "me/delete", "{}", R"({"ok":true,"received":{}})"},
      {"Post", "me/delete/code", "", "POST", "me/delete/code", "{}",
       R"({"message":"Код отправлен"})"},
      {"POST", "sessions/revoke-others", "", "POST", "sessions/revoke-others", "{}",
       R"({"revoked":1})"},
      {"POST", "//password/reset/request", R"(,"body":[1])", "POST", "password/reset/request",
       "[1]", R"({"message":"Письмо отправлено"})"},
      {"delete", "sessions/" + id128, R"(,"body":{"ignored":true})", "DELETE", "sessions/" + id128,
       "", R"({"ok":true,"id":")" + id128 + "\"}"},
      {"DELETE", "sessions/abc-_9/", "", "DELETE", "sessions/abc-_9", "",
       R"({"ok":true,"id":"abc-_9"})"},
  };
  for (const auto& row : rows) {
    // A new mark for each row, so that the count of one below means this call alone.
    mark();
    const value got = request(row.method, row.path, row.extra);
    EXPECT_EQ(to_json(got), row.answer) << row.method << " " << row.path;
    // The local variable hides the member function of the same name, hence `this->`.
    const auto sent = this->sent();
    ASSERT_EQ(sent.size(), 1u) << row.path << ": the configuration is not fetched";
    EXPECT_EQ(sent[0].at("method"), value(row.sent_method));
    EXPECT_EQ(sent[0].at("path"), value("/api/id/auth/" + row.sent_path));
    EXPECT_EQ(sent[0].at("headers").at("authorization"), value("Bearer " + access_));
    EXPECT_EQ(sent[0].at("headers").at("accept"), "application/json");
    EXPECT_EQ(sent[0].at("body"), value(row.sent_body)) << row.path;
    // A content type goes out exactly when there is a body, and {} counts as one.
    EXPECT_EQ(sent[0].at("headers").as_object().contains("content-type"), !row.sent_body.empty())
        << row.path;
  }
}

// An empty answer becomes {} and plain text becomes a message object. A failure reads "HTTP
// <status>: <message> (HTTP <status>)", where the message is the service's own, the general text
// when it is null, or the raw body when that is not JSON.
TEST_F(AccountApi, AnswerAndErrorTexts) {
  struct Row {
    std::string mode, expect;
  } rows[] = {
      {"empty", "{}"},
      {"text", R"({"message":"plain answer"})"},
      {"401-json", "error:HTTP 401: session expired (HTTP 401)"},
      {"401-null-message", "error:HTTP 401: Zendrik ID не выполнил запрос (HTTP 401)"},
      {"html", "error:HTTP 502: <html><body>Bad gateway</body></html> (HTTP 502)"},
  };
  for (const auto& row : rows) {
    email_control(origin(), R"({"account":")" + row.mode + "\"}");
    const value got = request("GET", "oauth/providers");
    // A failed call comes back as a string that starts with "error:" and a successful one as JSON,
    // so one column can hold both.
    EXPECT_EQ(got.is_string() ? std::string(got.get_string()) : to_json(got), row.expect)
        << row.mode;
  }
  // Back to normal answers, so the 401 below is caused by the stale token and not by a mode left
  // over from the loop.
  email_control(origin(), R"({"account":"normal"})");
  EXPECT_EQ(error_of(call("account_api_request",
                          R"({"payload":{"token":"stale","path":"oauth/providers"}})")),
            "error:HTTP 401: unauthorized (HTTP 401)");
  // The service's text is also taken from "msg" when there is no "message".
  control(R"({"path":"/api/id/auth/password","status":404,"json":{"msg":"Нет такого"}})");
  EXPECT_EQ(error_of(request("PUT", "password")), "error:HTTP 404: Нет такого (HTTP 404)");
}

TEST_F(AccountApi, BaseComesOnlyFromTheSettingOrTheSite) {
  // A remote configuration that names another base changes nothing.
  control(fmt::format(R"({{"documents":{{"desktop":{{"idApiBaseUrl":"{0}/elsewhere"}},)"
                      R"("kavorent":{{"idApiBaseUrl":"{0}/elsewhere"}}}}}})",
                      origin()));
  ASSERT_TRUE(request("GET", "oauth/providers").is_object());
  {
    // The two slashes at the end must be trimmed, or the path below would read /api/id//auth/ or
    // worse.
    ScopedEnv base("ZENDRIK_ID_API_BASE_URL", origin() + "/api/id//");
    ASSERT_TRUE(request("GET", "security/activity").is_object());
  }
  // Holds both calls, as the mark was last set in SetUp. A configuration fetch would show up here
  // as an extra path.
  std::vector<std::string> paths;
  for (const auto& r : sent()) paths.emplace_back(r.at("path").as_string());
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/id/auth/oauth/providers",
                                             "/api/id/auth/security/activity"}));
  EXPECT_EQ(to_json(call("deployment_bootstrap")), R"({"edition":"standard"})");
}

// ---- Stalled peers ----------------------------------------------------------------------

// Each command gives up after its 30 s with the time-out text; they run side
// by side so the test waits the limit once.
TEST_F(AccountFlow, StalledPeersEndWithTimeOuts) {
  // A stall of 120 s is longer than the commands' 30 s and than the 90 s wait below, so a late
  // answer cannot end a command in time. For the profile it hits the user info, the first of its
  // service requests.
  for (std::string_view path :
       {"/api/id/auth/email-login/request", "/api/id/auth/oauth/providers", "/oauth/userinfo"})
    control(fmt::format(R"({{"path":"{}","json":{{}},"stallMs":120000,"times":"once"}})", path));
  // Taken before the first start, so the measured time cannot come out shorter than a command's
  // own wait.
  const auto began = std::chrono::steady_clock::now();
  // start() returns without waiting for the outcome, which lets the three waits overlap.
  auto email = start("auth_email_start", R"({"payload":{"email":"ada@example.test"}})");
  auto account = start("account_api_request",
                       R"({"payload":{"token":"t","method":"GET","path":"oauth/providers"}})");
  auto profile = start("auth_profile_get", R"({"payload":{"token":"t"}})");
  // The 90 s are a guard against hanging, not the limit under test. The sinks are waited for in
  // turn, so the time taken afterwards is that of the slowest command.
  for (auto* sink : {email.get(), account.get(), profile.get()})
    ASSERT_TRUE(sink->wait_for(1, std::chrono::seconds(90))) << "ended instead of hanging";
  // None gave up before its limit (the commands started after `began`), nor
  // long after it.
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_GE(waited, std::chrono::seconds(30));
  // With an unscaled margin the bound is 45 s, below the 60 s that two commands in a row would
  // need, so it also shows that they ran side by side.
  EXPECT_LT(waited, std::chrono::seconds(30) + scaled(std::chrono::seconds(15)));
  // The email command reports a kind, "timeout", before its text for the user; the other two give
  // a text alone.
  EXPECT_EQ(error_of(outcome(*email)), "error:timeout:Сервер не отвечает. Попробуйте ещё раз.");
  // The HTTP client's own time-out text, without a kind: the same whether
  // libcurl's clock or the client's wait noticed the limit first.
  for (auto* sink : {account.get(), profile.get()})
    EXPECT_EQ(error_of(outcome(*sink)), "error:the exchange took longer than 30000 ms");
}

}  // namespace
}  // namespace zendrik::test
