// The browser sign-in and the session refresh end to end on loopback: the
// Zendrik ID stand-in, the fake desktop browser started by the product's
// real opener (GIO), and gnome-keyring in the D-Bus session of
// keyring-session.sh. Commands go through the command table as the
// interface calls them.
#include "auth/auth_state.h"
#include "auth/credential_store.h"
#include "auth/secure_store.h"
#include "auth/sign_in_commands.h"
#include "fake_browser.h"
#include "keyring_fixture.h"
#include "lib/catalogue.h"
#include "lib/command_table.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "stand_in.h"
#include "support/free_port.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_time.h"
#include "window/window_host.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>

namespace zendrik::auth {
namespace {

using namespace std::chrono_literals;
using boost::json::object;
using boost::json::value;

// A global key, so its entry name has no account prefix and the lookups below can use it as it
// stands.
constexpr std::string_view kRefreshKey = "zendrik-id.refresh-token";

// ---- The world of the whole run ------------------------------------------------

// Counts the requests to bring the main window forward (there is no window).
class CountingHost final : public window::WindowHost {
 public:
  std::shared_ptr<window::Window> find(const std::string&) override { return nullptr; }
  // Runs the callback at once and ignores the delay, so no test has to wait for a timer of the
  // window.
  void after(std::chrono::milliseconds, std::function<void()> fn) override { fn(); }
  // Each call counts, whatever the callback does. The lock is released before fn runs, because fn
  // may come back into this host and std::mutex cannot be locked twice by one thread.
  void on_main(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    fn();
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  // Mutable because the const count() has to lock it too. The count may be raised on another
  // thread than the one the test reads it from.
  mutable std::mutex mutex_;
  int count_ = 0;
};

struct World {
  test::TempDir files;
  test::KeyringDaemon keyring;
  test::TestCa ca;
  std::unique_ptr<test::ZendrikIdStandIn> stand_in;
  std::unique_ptr<test::FakeBrowser> browser;
  CountingHost host;
};
// Valid only between SetUp and TearDown of the environment. All tests share this one world, so
// each must reset the parts it uses.
World* world = nullptr;

class FlowEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    world = new World;
    const std::string error = world->keyring.start();
    ASSERT_EQ(error, "") << error;
    world->ca = test::make_test_ca(world->files.path() / "ca");
    world->stand_in = std::make_unique<test::ZendrikIdStandIn>(
        test::StandInTls{world->ca.server_cert.string(), world->ca.server_key.string()});
    world->browser = std::make_unique<test::FakeBrowser>(world->files.path() / "visited.log");
    ::setenv("ZENDRIK_SITE_ORIGIN", world->stand_in->origin().c_str(), 1);
    ::setenv("NODE_EXTRA_CA_CERTS", world->ca.ca_cert.c_str(), 1);
    window::set_window_host(&world->host);
  }
  void TearDown() override {
    // The host was registered by its address, so it is unregistered before the world that contains
    // it is deleted.
    window::set_window_host(nullptr);
    world->keyring.stop();
    delete world;
    world = nullptr;
  }
};
// The initializer registers the environment before main() runs the tests. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new FlowEnvironment);

// ---- Helpers -------------------------------------------------------------------

CredentialStore refresh_entry() {
  return CredentialStore(std::string(kSecretService), std::string(kRefreshKey));
}

// Gives nullopt both for a missing entry and for a failed read, but a failed read also fails the
// test, so the two are not confused.
std::optional<std::string> stored_credential() {
  auto read = refresh_entry().read();
  EXPECT_TRUE(read) << read.error();
  return read ? *read : std::nullopt;
}

// Plants a credential as if an earlier sign-in had left it. The token goes into the JSON
// unescaped, so it must not contain quotes or backslashes.
void store_credential(std::string_view token) {
  ASSERT_TRUE(refresh_entry().write(fmt::format(R"({{"token":"{}","protocol":"o_auth"}})", token)));
}

// Reads the entry with a separate program instead of CredentialStore, so the test also proves
// under which service and user names other programs find it. The result is empty when there is no
// such entry.
std::string secret_tool_lookup() {
  std::string out;
  if (FILE* pipe = ::popen(
          "secret-tool lookup service 'Zendrik Desktop' user zendrik-id.refresh-token 2>/dev/null",
          "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

bool port_refuses(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(fd);
  return refused;
}

// The requests the stand-in received for one path.
std::vector<object> requests_to(std::string_view path) {
  // The matches are copied out, so they stay valid after the snapshot of all requests is gone. The
  // path must match exactly.
  std::vector<object> out;
  const value all = world->stand_in->requests();
  for (const auto& r : all.as_array())
    if (r.at("path").as_string() == path) out.push_back(r.as_object());
  return out;
}

class SignInFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    world->stand_in->reset();
    world->browser->clear();
    (void)refresh_entry().remove();
    auto catalogue = parse_catalogue(builtin_catalogue_text());
    table_ = std::make_unique<CommandTable>(std::move(*catalogue));
    register_sign_in_commands(*table_);
    EXPECT_TRUE(table_->errors().empty());
    table_->freeze();
    table_->set_main_thread(std::this_thread::get_id());
    // The registry shares this object with the fixture, so a test can look into the waiting
    // sign-ins while a command runs.
    states_.manage(auth_);
    states_.freeze();
  }

  // Returns without waiting for the answer, which the sink collects. Tests use it when something
  // else has to happen while the command is still running; call() is the waiting form.
  std::shared_ptr<test::RecordingSink> start(std::string_view name, std::string_view args) {
    auto sink = std::make_shared<test::RecordingSink>();
    table_->dispatch_text(app_, name, args, test::main_caller(), Reply(sink));
    return sink;
  }
  // The answer's value, or "error:<text>".
  static value outcome(const test::RecordingSink& sink) {
    // Turns success, failure and silence into one comparable value. Only the first answer is
    // looked at, and an error without text becomes "error:?".
    const auto answers = sink.answers();
    if (answers.empty()) return "no answer";
    const Answer& a = answers[0];
    if (a.ok) return a.value;
    return value("error:" + std::string(a.value.is_string() ? a.value.get_string() : "?"));
  }
  // If the limit passes, the test is marked as failed and the value is "no answer", so a stuck
  // command does not hang the run.
  value call(std::string_view name, std::string_view args = "{}",
             std::chrono::seconds limit = 60s) {
    auto sink = start(name, args);
    EXPECT_TRUE(sink->wait_for(1, limit)) << name;
    return outcome(*sink);
  }

  std::shared_ptr<AuthState> auth_ = std::make_shared<AuthState>();
  // Must be declared before app_, which is constructed from it.
  StateRegistry states_;
  HeadlessApp app_{states_};
  std::unique_ptr<CommandTable> table_;
};

// A value that is not a string is returned as text with a prefix, so a comparison with an expected
// error fails and shows what came instead.
std::string error_of(const value& v) {
  return v.is_string() ? std::string(v.get_string()) : "not an error: " + to_json(v);
}

// ---- Sign-in -------------------------------------------------------------------

TEST_F(SignInFlow, LoopbackSignInWithTheRealOpener) {
  // Counts taken before the call make the check independent of the tests that ran earlier in the
  // same world.
  const int shown = world->host.count();
  ::testing::internal::CaptureStderr();
  const value result = call("auth_oauth_start", R"({"payload":{"loginHint":"ada@example.test"}})");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.is_object()) << to_json(result);

  const auto& r = result.as_object();
  EXPECT_EQ(r.at("provider"), "zendrik");
  const auto& token = r.at("token").as_object();
  // The interface never gets the refresh token, only the flag that a refresh is possible. The
  // token itself goes to the keyring, as checked further down.
  EXPECT_FALSE(token.contains("refresh_token"));
  EXPECT_EQ(token.at("refreshable"), true);
  EXPECT_TRUE(token.at("expires_at").is_number());
  EXPECT_EQ(token.at("token_type"), "bearer");
  EXPECT_EQ(r.at("user").at("provider"), "zendrik");
  EXPECT_EQ(r.at("user").at("email"), "ada@example.test");
  // The raw profile: the account profile with its spaces, and the user info.
  const auto& raw = r.at("rawProfile").as_object();
  EXPECT_EQ(raw.at("userinfo").at("sub"), "user-1");
  EXPECT_EQ(raw.at("account").at("username"), "ada");
  EXPECT_EQ(raw.at("account").at("spaces").at(0).at("slug"), "main");

  // The stand-in checked S256 of the verifier against the challenge.
  EXPECT_EQ(world->stand_in->oauth().at("pkceVerified"), 1);
  const auto issued = world->stand_in->oauth().at("refreshTokens").as_array();
  // Exactly one refresh token was issued, so the one found in the keyring can only come from this
  // sign-in.
  ASSERT_EQ(issued.size(), 1u);
  const std::string refresh(issued[0].as_string());
  EXPECT_EQ(secret_tool_lookup(), fmt::format(R"({{"token":"{}","protocol":"o_auth"}})", refresh));

  // The opened URL carries the pairs, in order, after the endpoint.
  const auto lines = world->browser->lines();
  ASSERT_FALSE(lines.empty());
  const std::string& opened = lines[0];
  const std::string prefix = world->stand_in->url(
      "/oauth/authorize?response_type=code&client_id=zendrik-desktop-stand-in"
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A");
  EXPECT_TRUE(opened.starts_with(prefix)) << opened;
  EXPECT_NE(opened.find("%2Fauth%2Fcallback&scope=openid+profile+email&state="), std::string::npos)
      << opened;
  // The query uses form encoding: the blank in the device name becomes "+" and the "@" of the
  // login hint "%40".
  EXPECT_NE(opened.find("&code_challenge_method=S256&device_name=Zendrik+Desktop"
                        "&login_hint=ada%40example.test"),
            std::string::npos)
      << opened;
  EXPECT_TRUE(lines[1].starts_with("http://127.0.0.1:")) << "the browser came back: " << lines[1];

  // Nothing secret reaches the log.
  const std::string access(token.at("access_token").as_string());
  const auto tokens = requests_to("/oauth/token");
  ASSERT_EQ(tokens.size(), 1u);
  const std::string form(tokens[0].at("body").as_string());
  // Cuts the value between "code=" and the next "&". In
  // "grant_type=authorization_code&code=abc&x=1" the match is at 30 and the "&" at 38, so 38 - 30
  // - 5 = 3 characters are taken from 35. "authorization_code&" does not match, as no "=" follows
  // it.
  const std::string code = form.substr(form.find("code=") + 5,
                                       form.find('&', form.find("code=")) - form.find("code=") - 5);
  for (const std::string& secret : {access, refresh, code})
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  EXPECT_EQ(world->host.count(), shown + 1) << "the window is brought forward";
}

// The state is checked before the provider's error is believed: a denial with the right state
// reports the user's refusal, one without state only a mismatch. In a token answer an "error" key
// counts even when it is null and an access token stands beside it.
TEST_F(SignInFlow, ErrorRows) {
  struct Row {
    std::string_view what, payload;
    std::optional<std::string> redirect;  // AUTH_REDIRECT_URI
    std::string mode, control;            // the provider's mode; a scripted answer
    // The kind and the text, without the "error:" that outcome() puts in front of a failed answer.
    std::string error;
  } rows[] = {
      {"unknown provider",
       R"({"provider":"Zendrik"})",
       {},
       "",
       "",
       "config:Неизвестный провайдер входа"},
      {"provider with blanks",
       R"({"provider":" zendrik"})",
       {},
       "",
       "",
       "config:Неизвестный провайдер входа"},
      {"unsupported redirect", "{}", "https://127.0.0.1/auth/callback", "", "",
       "config:Неподдерживаемый OAuth redirect для desktop app: https://127.0.0.1/auth/callback. "
       "Используйте zendrik-desktop://auth/callback или http://127.0.0.1:0/auth/callback."},
      {"denied", "{}", {}, "deny", "", "denied:The user said no"},
      {"error without state",
       "{}",
       {},
       "error-no-state",
       "",
       "system:OAuth callback state mismatch"},
      {"wrong state", "{}", {}, "wrong-state", "", "system:OAuth callback state mismatch"},
      {"no code", "{}", {}, "no-code", "", "system:OAuth callback не содержит code"},
      {"token error null",
       "{}",
       {},
       "",
       R"({"path":"/oauth/token","json":{"error":null,"access_token":"a"}})",
       "auth:Не удалось получить OAuth token"},
      {"HTML token answer",
       "{}",
       {},
       "",
       R"({"path":"/oauth/token","body":"<html><body>oops</body></html>","contentType":"text/html"})",
       "network:Сетевая ошибка. Попробуйте ещё раз."},
      {"user-info error",
       "{}",
       {},
       "",
       R"({"path":"/oauth/userinfo","status":401,"json":{"error":"invalid_token","error_description":"Токен отозван"}})",
       "auth:Токен отозван"},
  };
  for (const auto& row : rows) {
    // Removes the mode and the scripted answer of the row before. The redirect variable is scoped
    // to the loop body, so it ends with its row as well.
    world->stand_in->reset();
    test::ScopedEnv redirect("AUTH_REDIRECT_URI", row.redirect);
    if (!row.mode.empty()) world->stand_in->oauth(R"({"mode":")" + row.mode + R"("})");
    if (!row.control.empty()) world->stand_in->control(row.control);
    const int shown = world->host.count();
    const value got = call("auth_oauth_start", fmt::format(R"({{"payload":{}}})", row.payload));
    EXPECT_EQ(error_of(got), "error:" + row.error) << row.what;
    // The window comes forward on failure too, even for rows such as an unknown provider that fail
    // before a browser is needed.
    EXPECT_EQ(world->host.count(), shown + 1) << row.what << ": the window is shown";
  }
  // An argument the dispatcher refuses never reaches the flow or the window.
  world->stand_in->reset();
  const int shown = world->host.count();
  // The provider is a number here, so the arguments themselves are refused. No window request and
  // no request to the service may follow.
  const value refused = call("auth_oauth_start", R"({"payload":{"provider":5}})");
  EXPECT_TRUE(error_of(refused).starts_with("error:")) << to_json(refused);
  EXPECT_EQ(world->host.count(), shown);
  EXPECT_TRUE(world->stand_in->requests().as_array().empty());
}

TEST_F(SignInFlow, YandexRouteNeedsHttps) {
  {
    // Holds only inside this block. The second attempt, after the block, runs without it and must
    // be refused for lack of an HTTPS address.
    test::ScopedEnv https("ZENDRIK_AUTHORIZATION_URL",
                          world->stand_in->https_origin() + "/oauth/authorize");
    const value result = call("auth_oauth_start", R"({"payload":{"provider":"yandex"}})");
    ASSERT_TRUE(result.is_object()) << to_json(result);
    // Yandex is only the route to the account. The result still names "zendrik" as the provider,
    // in the answer and in the user record.
    EXPECT_EQ(result.at("provider"), "zendrik");
    EXPECT_EQ(result.at("user").at("provider"), "zendrik");
    const auto lines = world->browser->lines();
    ASSERT_GE(lines.size(), 3u);
    // The browser is first sent to the service's Yandex route, on the origin of the authorization
    // URL. That route leads on to the ordinary /oauth/authorize page, which is the second line of
    // the log.
    EXPECT_TRUE(lines[0].starts_with(world->stand_in->https_origin() +
                                     "/api/id/auth/oauth/yandex/redirect?redirect_uri="))
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with(world->stand_in->https_origin() + "/oauth/authorize?"))
        << lines[1];
  }
  const value refused = call("auth_oauth_start", R"({"payload":{"provider":"yandex"}})");
  EXPECT_EQ(error_of(refused),
            "error:config:Вход через Яндекс требует HTTPS-адрес Zendrik ID /oauth/authorize");
}

// ---- Faults ---------------------------------------------------------------------

TEST_F(SignInFlow, TimeOutClosesTheFixedPortForTheNextSignIn) {
  // A fixed port instead of a free one for each flow: if the first sign-in left its listener open,
  // the second could not use the port.
  const std::uint16_t port = test::free_loopback_port();
  test::ScopedEnv redirect("AUTH_REDIRECT_URI",
                           fmt::format("http://127.0.0.1:{}/auth/callback", port));
  {
    // Shortens the wait to two seconds for the first sign-in only. With the mode "hold" no
    // callback arrives, so the wait has to run out.
    test::ScopedEnv wait("ZENDRIK_AUTH_WAIT_SECONDS", "2");
    world->stand_in->oauth(R"({"mode":"hold"})");
    EXPECT_EQ(error_of(call("auth_oauth_start", R"({"payload":{}})")),
              "error:timeout:Время авторизации истекло");
    EXPECT_TRUE(port_refuses(port)) << "the listener ended with its flow";
    // The browser has its held page: it cannot come back later with this
    // sign-in's state and meet the next one's listener.
    ASSERT_TRUE(world->browser->wait_for("status 200"));
  }
  // The next sign-in on the same port, with the whole wait.
  world->stand_in->oauth(R"({"mode":"normal"})");
  // Succeeds only if the port is free again and nothing of the timed-out flow gets in the way.
  const value again = call("auth_oauth_start", R"({"payload":{}})");
  EXPECT_TRUE(again.is_object()) << to_json(again);
}

TEST_F(SignInFlow, CancelEndsLoopbackAndDeepLinkSignIns) {
  world->stand_in->oauth(R"({"mode":"hold"})");
  {
    const std::uint16_t port = test::free_loopback_port();
    test::ScopedEnv redirect("AUTH_REDIRECT_URI",
                             fmt::format("http://127.0.0.1:{}/auth/callback", port));
    // Started without waiting, since the cancel has to arrive while this sign-in is still open.
    auto sink = start("auth_oauth_start", R"({"payload":{}})");
    // The flow has registered its wait (a browser of an earlier test may
    // still log a line after the log was cleared), and the browser has the
    // held page.
    ASSERT_TRUE(test::eventually([&] {
      // Cancelling before the wait is registered would find nothing to end, so the test first
      // waits until exactly one is there.
      return auth_->loopback->with([](auto& m) { return m.waits.size(); }).value() == 1;
    }));
    ASSERT_TRUE(world->browser->wait_for("status 200")) << "the browser reached the held page";
    // True means that at least one sign-in was ended; the last call of this test shows false when
    // none is waiting.
    EXPECT_EQ(call("auth_oauth_cancel"), value(true));
    ASSERT_TRUE(sink->wait_for(1, 30s)) << "ended long before the 300 s wait";
    EXPECT_EQ(error_of(outcome(*sink)), "error:cancelled:Вход отменён");
    EXPECT_TRUE(port_refuses(port));
    EXPECT_EQ(stored_credential(), std::nullopt);
  }
  {
    // With the application's own URL scheme there is no listener. Such sign-ins wait in "pending"
    // instead of "loopback", and the cancel has to cover both places.
    test::ScopedEnv redirect("AUTH_REDIRECT_URI", "zendrik-desktop://auth/callback");
    auto first = start("auth_oauth_start", R"({"payload":{}})");
    auto second = start("auth_oauth_start", R"({"payload":{}})");
    // Both sign-ins must be registered first, because a single cancel is expected to end the two
    // of them.
    ASSERT_TRUE(test::eventually(
        [&] { return auth_->pending->with([](auto& m) { return m.size(); }).value() == 2; }));
    EXPECT_EQ(call("auth_oauth_cancel"), value(true));
    for (auto* sink : {first.get(), second.get()}) {
      ASSERT_TRUE(sink->wait_for(1, 30s));
      EXPECT_EQ(error_of(outcome(*sink)), "error:cancelled:Вход отменён");
    }
    EXPECT_EQ(call("auth_oauth_cancel"), value(false));
  }
}

TEST_F(SignInFlow, StalledConfigurationBoundsTheRefreshLock) {
  store_credential("rt-seed");
  // The configuration answer is held back for 120 seconds, but the refresh must answer within 60.
  // Passing therefore proves that the refresh gives up by itself and does not wait for the server.
  test::ScopedEnv config("ZENDRIK_AUTH_CONFIG_URL", world->stand_in->url("/stalled.json"));
  world->stand_in->control(R"({"path":"/stalled.json","json":{},"stallMs":120000})");
  auto refresh = start("auth_session_refresh", "{}");
  // Once the request has arrived, the refresh is known to be under way, so the sign-out below
  // really comes second.
  ASSERT_TRUE(test::eventually([] { return !requests_to("/stalled.json").empty(); }));
  auto forget = start("auth_session_forget", "{}");
  ASSERT_TRUE(refresh->wait_for(1, 60s));
  EXPECT_EQ(error_of(outcome(*refresh)), "error:timeout:Сервер не отвечает. Попробуйте ещё раз.");
  ASSERT_TRUE(forget->wait_for(1, 30s)) << "the sign-out queued behind it completes";
  EXPECT_EQ(outcome(*forget), value(true));
  // The sign-out still removes the seeded credential after the failed refresh.
  EXPECT_EQ(stored_credential(), std::nullopt);
}

// ---- Session refresh and sign-out ---------------------------------------------

TEST_F(SignInFlow, OAuthRefreshRows) {
  const std::string reauth = "error:reauth:Сессия Zendrik ID истекла. Войдите снова.";
  EXPECT_EQ(error_of(call("auth_session_refresh")), reauth) << "no credential";
  // Without a stored credential the answer is given locally. The empty request list also proves
  // that the configuration was not fetched.
  EXPECT_TRUE(world->stand_in->requests().as_array().empty()) << "and no request";

  store_credential("rt-unknown");  // the stand-in never issued it
  EXPECT_EQ(error_of(call("auth_session_refresh")), reauth) << "invalid_grant";
  // A refused token is of no more use and is deleted. The next case is the opposite: another
  // error, here invalid_request with HTTP 400, keeps the credential so that a later refresh can
  // succeed.
  EXPECT_EQ(stored_credential(), std::nullopt) << "invalid_grant deletes";

  world->stand_in->oauth(R"({"refreshTokens":["rt-kept"],"refresh":"invalid_request"})");
  store_credential("rt-kept");
  EXPECT_EQ(error_of(call("auth_session_refresh")),
            "error:network:Не удалось продлить сессию Zendrik ID (HTTP 400)");
  EXPECT_EQ(stored_credential(), R"({"token":"rt-kept","protocol":"o_auth"})");

  // Rotation: the new token replaces the stored one.
  world->stand_in->oauth(R"({"refresh":"rotate"})");
  value record = call("auth_session_refresh");
  ASSERT_TRUE(record.is_object()) << to_json(record);
  // As after a sign-in, the new refresh token is kept from the interface and shows only as
  // "refreshable".
  EXPECT_FALSE(record.as_object().contains("refresh_token"));
  EXPECT_EQ(record.at("refreshable"), true);
  EXPECT_TRUE(record.at("expires_at").is_number());
  const std::string rotated(world->stand_in->oauth().at("refreshTokens").at(0).as_string());
  EXPECT_NE(rotated, "rt-kept");
  EXPECT_EQ(stored_credential(), fmt::format(R"({{"token":"{}","protocol":"o_auth"}})", rotated));

  // No new token: the stored one is written again.
  world->stand_in->oauth(R"({"refresh":"omit"})");
  record = call("auth_session_refresh");
  ASSERT_TRUE(record.is_object()) << to_json(record);
  // The session stays refreshable although this answer brought no refresh token, because the
  // stored one goes on being used.
  EXPECT_EQ(record.at("refreshable"), true);
  EXPECT_EQ(stored_credential(), fmt::format(R"({{"token":"{}","protocol":"o_auth"}})", rotated));

  // The form: three pairs without a usable secret, four with one.
  world->stand_in->reset();
  world->stand_in->oauth(fmt::format(R"({{"refreshTokens":["{}"],"refresh":"omit"}})", rotated));
  {
    // A secret of blanks only counts as none and adds no pair to the form.
    test::ScopedEnv blank("ZENDRIK_CLIENT_SECRET", "   ");
    ASSERT_TRUE(call("auth_session_refresh").is_object());
  }
  {
    test::ScopedEnv secret("ZENDRIK_CLIENT_SECRET", "s3 cret");
    ASSERT_TRUE(call("auth_session_refresh").is_object());
  }
  const auto forms = requests_to("/oauth/token");
  ASSERT_EQ(forms.size(), 2u);
  const std::string base =
      "grant_type=refresh_token&refresh_token=" + rotated + "&client_id=zendrik-desktop-stand-in";
  EXPECT_EQ(forms[0].at("body"), value(base));
  // The secret is the fourth and last pair, form-encoded like the others, so "s3 cret" is sent as
  // "s3+cret".
  EXPECT_EQ(forms[1].at("body"), value(base + "&client_secret=s3+cret"));
  EXPECT_EQ(forms[0].at("headers").at("content-type"), "application/x-www-form-urlencoded");

  // A 200 answer that is not JSON: no new token, the credential stays.
  world->stand_in->control(
      R"({"path":"/oauth/token","body":"<!doctype html>","contentType":"text/html"})");
  // Unlike the HTML answer during sign-in, this one is reported as a missing token. The credential
  // is not touched, so the user can try again.
  EXPECT_EQ(error_of(call("auth_session_refresh")),
            "error:network:Сервер Zendrik ID не вернул новый токен");
  EXPECT_EQ(stored_credential(), fmt::format(R"({{"token":"{}","protocol":"o_auth"}})", rotated));
}

TEST_F(SignInFlow, SignOutDuringAStalledRefreshRunsAfterIt) {
  world->stand_in->oauth(R"({"refreshTokens":["rt-slow"]})");
  store_credential("rt-slow");
  world->stand_in->control(
      R"({"path":"/oauth/token","json":{"access_token":"a.b.c","refresh_token":"rt-new","expires_in":60},"stallMs":1000})");
  auto refresh = start("auth_session_refresh", "{}");
  ASSERT_TRUE(test::eventually([] { return !requests_to("/oauth/token").empty(); }));
  auto forget = start("auth_session_forget", "{}");
  ASSERT_TRUE(forget->wait_for(1, 30s));
  // Looked at without waiting: the refresh must already have answered when the sign-out does,
  // which shows that the two run one after the other.
  ASSERT_TRUE(refresh->answers().size() == 1) << "the sign-out answered only after the refresh";
  EXPECT_TRUE(outcome(*refresh).is_object()) << to_json(outcome(*refresh));
  EXPECT_EQ(outcome(*forget), value(true));
  // The refresh received "rt-new" and succeeded. Had the sign-out run first, the refresh could
  // have put a credential back and left the user signed in.
  EXPECT_EQ(stored_credential(), std::nullopt) << "even though the refresh succeeded";
}

}  // namespace
}  // namespace zendrik::auth
