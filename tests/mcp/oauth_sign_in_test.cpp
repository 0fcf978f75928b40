// The browser sign-in to an OAuth-protected MCP server, end to end: the
// OAuth stand-in (stand-ins/mcp-oauth) registers clients, authorizes and
// issues tokens; the fake desktop browser (stand-ins/desktop-browser) is
// started by the real opener and follows the redirect to the loopback
// callback; records go to a real Secret Service (gnome-keyring in the D-Bus
// session of tests/auth/keyring-session.sh). Where a case needs callbacks the
// browser would not send, the authorization page holds still and the test
// calls the loopback listener itself.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "app_config/identity.h"
#include "auth/auth_state.h"
#include "auth/callback_page.h"
#include "auth/fake_browser.h"
#include "auth/keyring_fixture.h"
#include "auth/pkce.h"
#include "auth/secure_store.h"
#include "lib/json.h"
#include "mcp/calls.h"
#include "mcp/http_start.h"
#include "mcp/oauth_shared.h"
#include "mcp/oauth_sign_in.h"
#include "mcp/oauth_status.h"
#include "mcp/state.h"
#include "oauth_stand_in.h"
#include "platform/process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/test_time.h"
#include "test_paths.h"
#include "window/window_host.h"

namespace zendrik::mcp_oauth {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Answer = std::expected<json::value, std::string>;

// Counts the requests to bring the main window forward (there is no window).
class CountingHost final : public window::WindowHost {
 public:
  // Code that looks a window up gets a null pointer here and has to cope with it.
  std::shared_ptr<window::Window> find(const std::string&) override { return nullptr; }
  // The delay is ignored and the function runs at once on the calling thread, so nothing is left
  // pending when a test ends.
  void after(std::chrono::milliseconds, std::function<void()> fn) override { fn(); }
  void on_main(std::function<void()> fn) override {
    ++count_;
    fn();
  }
  int count() const { return count_.load(); }

 private:
  // Atomic because sign-ins run on threads of their own while the test thread reads the count.
  std::atomic<int> count_ = 0;
};

// Members are destroyed in reverse order, so the temporary directory, declared first, outlives the
// browser whose log lies in it. The browser is a pointer because it is made later, once the
// keyring runs.
struct World {
  test::TempDir files;
  test::KeyringDaemon keyring;
  std::unique_ptr<test::FakeBrowser> browser;
  CountingHost host;
};
// Set from the environment's SetUp to its TearDown. The fixtures use it without a null check, so
// nothing may touch it during static initialization.
World* world = nullptr;

class SignInEnvironment : public ::testing::Environment {
 public:
  // A fatal failure here makes GoogleTest skip the tests, so none of them meets the browser
  // pointer while it is still null.
  void SetUp() override {
    world = new World;
    const std::string error = world->keyring.start();
    ASSERT_EQ(error, "") << error;
    world->browser = std::make_unique<test::FakeBrowser>(world->files.path() / "visited.log");
    window::set_window_host(&world->host);
  }
  // The host is unregistered first because the registered pointer leads into the world that is
  // deleted below.
  void TearDown() override {
    window::set_window_host(nullptr);
    world->keyring.stop();
    delete world;
    world = nullptr;
  }
};
// Registered during static initialization, before the tests run. GoogleTest owns the environment
// and deletes it, so it must not be deleted here.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new SignInEnvironment);

// ---- A raw loopback client ----------------------------------------------------

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection is an expected outcome: get turns the -1 into "refused", which tests take
  // as proof that the listener has closed. On success the caller owns the descriptor.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Collects bytes until the peer closes, an error occurs or the limit passes, and returns whatever
// came. The caller cannot tell these endings apart.
std::string read_all(int fd, std::chrono::milliseconds limit) {
  std::string out;
  // The deadline is fixed once and each poll gets just the time left, so a peer that sends a
  // little at a time cannot stretch the wait.
  const auto until = std::chrono::steady_clock::now() + test::scaled(limit);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// One GET of the target; the whole answer.
std::string get(std::uint16_t port, const std::string& target) {
  const int fd = connect_to(port);
  if (fd < 0) return "refused";
  // The target goes in as written, so a caller escapes what needs escaping. The send below uses
  // MSG_NOSIGNAL, so a listener that has already closed does not end the test process with
  // SIGPIPE.
  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", target, port);
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Content-Length is not looked at: the answer counts as complete when the listener closes the
  // connection, otherwise the full limit is waited out.
  std::string answer = read_all(fd, 60s);
  ::close(fd);
  return answer;
}

// Without a line break find gives npos and the whole text is returned, so "refused" shows up
// unchanged in a failed comparison.
std::string status_line(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}
std::string body_of(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

std::map<std::string, std::string> query_of(std::string_view query) {
  std::map<std::string, std::string> out;
  // A throwaway address, needed because the query is parsed as part of a URL.
  boost::urls::url url("http://x/");
  url.set_encoded_query(query);
  boost::urls::encoding_opts form;
  // Form encoding writes a space as "+". With this set, "mcp:tools+mcp:admin" and the %20 spelling
  // read the same.
  form.space_as_plus = true;
  // Assigning through the index lets a repeated name keep its last value.
  for (const auto& p : url.params(form)) out[std::string(p.key)] = std::string(p.value);
  return out;
}

// An address that does not parse makes value() throw, which fails the test; one without a port
// gives 0.
std::uint16_t port_of(const std::string& uri) {
  return boost::urls::parse_uri(uri).value().port_number();
}

const std::string kSuccessHeading(auth::kCallbackSuccessHeading);
const std::string kFailureHeading(auth::kCallbackFailureHeading);

// ---- The fixture ----------------------------------------------------------------

class SignIn : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, but the browser and the keyring in world are
  // shared by the whole run, so what an earlier test set on the browser is undone here.
  void SetUp() override {
    select("A");
    world->browser->clear();
    world->browser->stop_at(std::nullopt);
    ::unsetenv("ZENDRIK_AUTH_WAIT_SECONDS");
    // In these format strings {{ and }} become the single braces of the JSON, and {} is the place
    // that is filled in.
    stand_in_.control(
        fmt::format(R"({{"mode":"oauth","metadata":{{"registration_endpoint":"{}"}}}})",
                    stand_in_.url("/register")));
    // Connections and sign-ins share one OAuthState. Without this a connection would not see the
    // tokens a sign-in has just obtained, nor a sign-in the challenge a connection was refused
    // with.
    mcp_.oauth = oauth_;
  }
  void TearDown() override {
    mcp::shutdown_all(mcp_);
    ::unsetenv("ZENDRIK_AUTH_WAIT_SECONDS");
  }

  // The assertion leaves just this helper: after a failed selection the test is marked as failed
  // but runs on. Passing nullopt leaves no account selected.
  void select(std::optional<std::string> account) {
    ASSERT_TRUE(auth::secure_store_account(std::move(account), auth_));
  }
  std::string server() const { return stand_in_.url("/mcp"); }
  // Token records are filed under the canonical address of the MCP server, registrations under the
  // origin of the authorization server.
  std::string key() const { return token_key(canonical_url(server()).value()); }

  // Runs the blocking sign-in on its own thread so that the test can act as browser or server
  // meanwhile. The launch policy matters: a deferred call would not begin until get(). The address
  // is captured by value because the parameter is gone once start returns. The future's destructor
  // waits for the call, so a test that fails early still waits for its sign-in to end.
  std::future<Answer> start(std::string url = {}) {
    if (url.empty()) url = server();
    return std::async(std::launch::async,
                      [this, url] { return mcp_oauth_sign_in(sign_ins_, url); });
  }
  // Running out of time records a failure, but get() still blocks until the answer is there. It
  // also empties the future, so this is called once per sign-in.
  static Answer finished(std::future<Answer>& pending) {
    EXPECT_EQ(pending.wait_for(test::scaled(120s)), std::future_status::ready);
    return pending.get();
  }

  // The n-th authorization request (from 1), once it has arrived.
  std::map<std::string, std::string> authorization(std::size_t n = 1) {
    // Declared outside the lambda so that the list from the last poll can be used after the wait.
    json::array seen;
    EXPECT_TRUE(test::eventually([&] {
      seen = stand_in_.requests("/authorize");
      return seen.size() >= n;
    }));
    // After a time-out the caller gets an empty map, and its first at() throws instead of
    // comparing against nothing.
    if (seen.size() < n) return {};
    return query_of(seen[n - 1].at("query").as_string());
  }
  // A code the stand-in redeems for the client, with no PKCE check.
  std::string code_for(const std::string& client_id) {
    // Random, so the codes planted for two sign-ins of one test differ and redeeming the wrong one
    // cannot pass unnoticed.
    const std::string code = "code-" + random_token(9);
    stand_in_.control(
        fmt::format(R"({{"code":{{"code":"{}","clientId":"{}"}}}})", code, client_id));
    return code;
  }
  // The callback the authorization server would have sent for request n.
  std::string callback_of(const std::map<std::string, std::string>& asked) {
    // The state has to be the one from the request: the listener answers another with 400 and goes
    // on waiting.
    return fmt::format("/callback?code={}&state={}", code_for(asked.at("client_id")),
                       asked.at("state"));
  }

  std::optional<Registration> stored_registration(const std::string& account = "A") {
    auto text = store_get(*keyring_, account, client_key(stand_in_.origin()));
    // The outer level is a failed read, the inner one a missing record. Both become nullopt, so a
    // test that expects no registration does not tell them apart.
    if (!text || !*text) return std::nullopt;
    return registration_from_text(**text);
  }
  bool signed_in(const std::string& account) {
    return read_json(*keyring_, account, key()).has_value();
  }
  std::string browser_end() {
    // The browser is a separate process, so the end of the sign-in does not mean that it has its
    // page yet. The "status " line in its log is the sign to wait for before the body is read.
    EXPECT_TRUE(world->browser->wait_for("status ").has_value()) << "the browser never ended";
    return world->browser->last_body();
  }

  test::McpOAuthStandIn stand_in_;
  std::shared_ptr<auth::AuthState> auth_ = std::make_shared<auth::AuthState>();
  // The tests' own view of the keyring, used to check records without going through the OAuthState
  // under test.
  std::shared_ptr<SecretStore> keyring_ = keyring_store(auth_);
  // The connection as the interface starts it; its binding.
  mcp::McpBinding connect() {
    auto answer = mcp::mcp_start_http_server(
        mcp_, mcp::HttpStart{"plugin", server(), std::nullopt, std::nullopt});
    EXPECT_TRUE(answer) << answer.error();
    // The binding comes back inside the JSON answer and later calls must pass it. After a failed
    // start the failure is already recorded and an empty binding is returned.
    return answer ? JsonType<mcp::McpBinding>::read(answer->at("_zendrikBinding")).value()
                  : mcp::McpBinding{};
  }
  // The error of one echo call, or "" when it answered.
  std::string echo_error(const mcp::McpBinding& binding) {
    // The random part makes the contexts of two echoes differ, so a repeated call is not the same
    // request twice. The account is fixed to "A".
    const auto answer = mcp::mcp_call_tool(
        mcp_, "plugin", "echo", json::object{{"message", "привет"}},
        mcp::McpRequestContext{{"A", "ws"}, "chat", "run", random_token(6), binding, {}});
    return answer ? std::string() : answer.error().message();
  }

  // Initializers run in declaration order: this needs auth_ above it, and sign_ins_ below needs
  // this.
  std::shared_ptr<OAuthState> oauth_ = std::make_shared<OAuthState>(auth_);
  SignIns sign_ins_{oauth_};
  mcp::McpState mcp_;
};

// ---- The whole way through the browser ---------------------------------------------

TEST_F(SignIn, TheBrowserRoundTripKeepsTokensAndRegistrationForTheAccount) {
  // The host is shared by the whole run, so tests compare with the count at their start, not with
  // zero.
  const int shown = world->host.count();
  auto pending = start();
  const auto answer = finished(pending);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("signedIn"), json::value(true));
  EXPECT_EQ(answer->at("issuer").as_string(), stand_in_.origin());
  EXPECT_EQ(answer->at("refreshable"), json::value(true));
  EXPECT_NE(browser_end().find(kSuccessHeading), std::string::npos);
  EXPECT_EQ(world->host.count(), shown + 1) << "the window is brought forward";

  // The record is the account's, in the store and in the sessions.
  const auto record = read_json(*keyring_, "A", key());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->server_url, canonical_url(server()).value());
  EXPECT_FALSE(record->access_token.empty());
  auto session = session_for(*oauth_, server());
  // The first check rules out an error, the second a null session.
  ASSERT_TRUE(session && *session);
  EXPECT_EQ((*session)->record(), record);

  // The registration, byte for byte, and the authorization request built on it.
  const auto registration = stored_registration();
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->auth_method, "none");
  EXPECT_EQ(record->client, *registration);
  const auto registered = stand_in_.requests("/register");
  ASSERT_EQ(registered.size(), 1u);
  // Comparing raw text pins the order of the members, which is alphabetical here, as well as their
  // values. A field added to the registration has to be added in its place.
  EXPECT_EQ(registered[0].at("body").as_string(),
            fmt::format(R"({{"application_type":"native","client_name":"Zendrik Desktop",)"
                        R"("client_uri":"{}","grant_types":["authorization_code",)"
                        R"("refresh_token"],"redirect_uris":["{}"],"response_types":["code"],)"
                        R"("software_id":"ru.zendrik.desktop","software_version":"{}",)"
                        R"("token_endpoint_auth_method":"none"}})",
                        app_config::kSiteOrigin, registration->redirect_uri, app_config::kVersion));
  EXPECT_TRUE(registration->redirect_uri.starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(registration->redirect_uri.ends_with("/callback"));

  const auto asked = authorization();
  EXPECT_EQ(asked.at("client_id"), registration->client_id);
  EXPECT_EQ(asked.at("redirect_uri"), registration->redirect_uri);
  EXPECT_EQ(asked.at("resource"), server());
  EXPECT_EQ(asked.at("scope"), "mcp:tools");
  EXPECT_EQ(asked.at("state").size(), 32u);
  const auto exchanged = stand_in_.requests("/token");
  ASSERT_EQ(exchanged.size(), 1u);
  std::map<std::string, std::string> form;
  for (const auto& pair : exchanged[0].at("form").as_array())
    form[std::string(pair.as_array()[0].as_string())] = pair.as_array()[1].as_string();
  // 43 characters is what 32 bytes give in base64url without padding, and the shortest verifier
  // PKCE allows.
  EXPECT_EQ(form.at("code_verifier").size(), 43u);
  // This ties the two requests together: the challenge sent through the browser has to be computed
  // from the verifier that is revealed at the exchange.
  EXPECT_EQ(asked.at("code_challenge"), auth::pkce_challenge(form.at("code_verifier")));
  // OAuth wants the same redirect address at the exchange as in the authorization request.
  EXPECT_EQ(form.at("redirect_uri"), registration->redirect_uri);
  EXPECT_EQ(form.at("resource"), server());

  // The listener is gone with the sign-in.
  EXPECT_EQ(get(port_of(registration->redirect_uri), "/callback"), "refused");
}

TEST_F(SignIn, AnAuthorizationAddressWithAQueryKeepsItBeforeTheOwnParameters) {
  stand_in_.control(fmt::format(R"({{"metadata":{{"authorization_endpoint":"{}"}}}})",
                                stand_in_.url("/authorize?tenant=a%2Fb&x=1")));
  auto pending = start();
  ASSERT_TRUE(finished(pending));
  const auto seen = stand_in_.requests("/authorize");
  ASSERT_EQ(seen.size(), 1u);
  // The raw query is compared because decoding would hide a change of "%2F" to "/". The server's
  // own parameters come first, untouched, and the sign-in's follow after "&".
  EXPECT_TRUE(std::string(seen[0].at("query").as_string())
                  .starts_with("tenant=a%2Fb&x=1&response_type=code&client_id="))
      << seen[0].at("query").as_string();
}

TEST_F(SignIn, EachOutcomeOfTheCallbackAndTheExchange) {
  const std::string origin = stand_in_.origin();
  std::string upper = origin;
  upper.replace(0, 4, "HTTP");
  struct Case {
    std::string what;
    std::string authorize;  // the scripted answer of /authorize
    std::string token;      // the scripted answer of /token, if any
    std::optional<std::string> error;
    std::string page;  // a text of the browser's last page
  };
  // A row without an error expects success. Dropping the code and sending an empty one are
  // different cases: the first ends at the callback with kNoCode, the second reaches the token
  // endpoint and is refused there.
  const std::vector<Case> cases = {
      {"refused by the user",
       R"({"params":{"error":"access_denied","error_description":"Доступ не разрешён"},"drop":["code"]})",
       "", std::string(kSignInRefused), "Доступ не разрешён"},
      {"another OAuth error", R"({"params":{"error":"server_error"},"drop":["code"]})", "",
       "MCP OAuth: server_error", "server_error"},
      {"no code", R"({"drop":["code"]})", "", std::string(kNoCode), "браузер не вернул код"},
      {"an empty code is passed on and refused", R"({"params":{"code":""}})", "",
       "MCP OAuth: токен не выдан — invalid_grant: unknown code", "токен не выдан"},
      {"iss with a trailing slash", fmt::format(R"({{"params":{{"iss":"{}/"}}}})", origin), "",
       std::nullopt, kSuccessHeading},
      {"iss in other letter case", fmt::format(R"({{"params":{{"iss":"{}"}}}})", upper), "",
       std::string(kOtherIssuer), "другого сервера авторизации"},
      {"a refused exchange", "{}", R"({"kind":"server_error"})",
       "MCP OAuth: токен не выдан — http_error: HTTP 500", "токен не выдан — http_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world->browser->clear();
    stand_in_.control(fmt::format(R"({{"authorize":[{}]}})", c.authorize));
    if (!c.token.empty()) stand_in_.control(fmt::format(R"({{"token":[{}]}})", c.token));
    auto pending = start();
    const auto answer = finished(pending);
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.error);
      const std::string page = browser_end();
      EXPECT_NE(page.find(kFailureHeading), std::string::npos) << page;
      // The page carries the same message as the returned error, but without the "MCP OAuth:"
      // prefix.
      EXPECT_EQ(page.find("MCP OAuth:"), std::string::npos) << page;
      EXPECT_NE(page.find(c.page), std::string::npos) << page;
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_NE(browser_end().find(c.page), std::string::npos);
    }
  }
  // None of the failures kept tokens; the one success did.
  EXPECT_TRUE(signed_in("A"));
}

// Such an answer means the authorization server does not accept the stored client. Keeping the
// registration would offer the same client again at the next sign-in.
TEST_F(SignIn, AnInvalidClientAnswerDeletesTheRegistrationSoTheNextSignInRegistersAgain) {
  // One refusal is scripted, so the exchange of the second sign-in is answered normally.
  stand_in_.control(R"({"token":[{"kind":"invalid_client"}]})");
  auto first = start();
  const auto refused = finished(first);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("MCP OAuth: токен не выдан — invalid_client"))
      << refused.error();
  EXPECT_FALSE(stored_registration());
  EXPECT_NE(browser_end().find(kFailureHeading), std::string::npos);

  world->browser->clear();
  auto second = start();
  ASSERT_TRUE(finished(second));
  // The total over both sign-ins: one registration by the first and a new one by the second.
  EXPECT_EQ(stand_in_.requests("/register").size(), 2u);
}

// ---- Connections that are not the callback ------------------------------------------

TEST_F(SignIn, OtherPathsAndStaleStatesAreAnsweredAndTheWaitGoesOn) {
  // A held page means that the browser sends no callback, so the requests below are the ones the
  // listener gets.
  stand_in_.control(R"({"authorize":[{"page":true}]})");
  auto pending = start();
  const auto asked = authorization();
  const std::uint16_t port = port_of(asked.at("redirect_uri"));

  const auto other = get(port, "/favicon.ico");
  EXPECT_EQ(status_line(other), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body_of(other), "");
  // An outdated tab can still call this port. It is told that its link is stale, and its code must
  // be neither redeemed nor allowed to end the running sign-in.
  const auto stale = get(port, "/callback?code=x&state=old");
  EXPECT_EQ(status_line(stale), "HTTP/1.1 400 Bad Request");
  EXPECT_NE(stale.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_NE(body_of(stale).find(std::string(kStaleLink)), std::string::npos);
  const auto nameless = get(port, "/callback?code=x");
  EXPECT_EQ(status_line(nameless), "HTTP/1.1 400 Bad Request");
  // A wait of zero only looks at the state of the future without blocking.
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout) << "still waiting";

  // A repeated parameter counts with its last value.
  const auto done = get(port, fmt::format("/callback?state=old&code=bad&code={}&state={}",
                                          code_for(asked.at("client_id")), asked.at("state")));
  EXPECT_EQ(status_line(done), "HTTP/1.1 200 OK");
  EXPECT_NE(body_of(done).find(kSuccessHeading), std::string::npos);
  const auto answer = finished(pending);
  ASSERT_TRUE(answer) << answer.error();
}

TEST_F(SignIn, ATricklingSenderIsCutOffAndTheRealCallbackStillCompletes) {
  stand_in_.control(R"({"authorize":[{"page":true}]})");
  auto pending = start();
  const auto asked = authorization();
  const std::uint16_t port = port_of(asked.at("redirect_uri"));

  // One byte a second of a request that would take far longer than the
  // listener gives one connection.
  const std::string slow = "GET /callback?state=" + asked.at("state") + " HTTP/1.1\r\n\r\n";
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  std::string early;
  std::size_t sent = 0;
  // Each round sends one byte and then listens for up to a second, which also sets the pace. The
  // loop ends when an answer arrives or the request has been sent in full.
  while (sent < slow.size() && early.empty()) {
    (void)!::send(fd, slow.data() + sent, 1, MSG_NOSIGNAL);
    ++sent;
    early = read_all(fd, 1s);
  }
  ::close(fd);
  EXPECT_LT(sent, slow.size()) << "the sender was heard out";
  // Either refusal will do; what matters is that the unfinished request was answered and not taken
  // as the callback, although its beginning carries the right path.
  EXPECT_TRUE(early.starts_with("HTTP/1.1 404") || early.starts_with("HTTP/1.1 400")) << early;

  // A new connection on the same port has to be served after the slow one was cut off, or one
  // stuck client could use up the whole wait.
  const auto done = get(port, callback_of(asked));
  EXPECT_EQ(status_line(done), "HTTP/1.1 200 OK");
  ASSERT_TRUE(finished(pending));
}

// ---- Registrations -----------------------------------------------------------------

TEST_F(SignIn, AStoredRegistrationIsReusedOnlyWhenItsOwnPortIsFree) {
  const std::uint16_t port = test::free_loopback_port();
  const Registration kept{"kept-client", std::nullopt, "none",
                          fmt::format("http://127.0.0.1:{}/callback", port)};
  stand_in_.control(fmt::format(
      R"({{"client":{{"clientId":"kept-client","redirectUris":["{}"]}}}})", kept.redirect_uri));
  ASSERT_TRUE(write_json(*keyring_, "A", client_key(stand_in_.origin()), kept));

  auto free = start();
  ASSERT_TRUE(finished(free));
  // Together with the kept client id below, this shows that the stored registration was used as it
  // stands.
  EXPECT_TRUE(stand_in_.requests("/register").empty());
  auto asked = authorization();
  EXPECT_EQ(asked.at("client_id"), "kept-client");
  EXPECT_EQ(asked.at("redirect_uri"), kept.redirect_uri);
  EXPECT_EQ(stored_registration(), kept);

  // The same port held by someone else: a new client on a free port.
  // (SO_REUSEADDR: the last sign-in's connection may still be in TIME_WAIT.)
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // With this socket bound and listening, the sign-in cannot open its callback on the registered
  // port.
  ASSERT_EQ(::listen(holder, 1), 0);
  world->browser->clear();
  auto taken = start();
  ASSERT_TRUE(finished(taken));
  ::close(holder);
  // The first sign-in sent none, so this one request belongs to the second.
  EXPECT_EQ(stand_in_.requests("/register").size(), 1u);
  const auto replaced = stored_registration();
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->client_id, "kept-client");
  EXPECT_NE(replaced->redirect_uri, kept.redirect_uri);
  // The second request in order of arrival, since the list still holds the one from the first
  // sign-in.
  EXPECT_EQ(authorization(2).at("client_id"), replaced->client_id);
}

TEST_F(SignIn, ARegistrationWithoutAnExplicitPortIsNotReused) {
  // The second address does write its port, but 80 is the default for http and is treated like
  // none, so both lead to a new registration.
  for (const std::string uri : {"http://127.0.0.1/callback", "http://127.0.0.1:80/callback"}) {
    SCOPED_TRACE(uri);
    world->browser->clear();
    stand_in_.reset();
    SetUp();
    ASSERT_TRUE(write_json(*keyring_, "A", client_key(stand_in_.origin()),
                           Registration{"old", std::nullopt, "none", uri}));
    auto pending = start();
    ASSERT_TRUE(finished(pending));
    EXPECT_EQ(stand_in_.requests("/register").size(), 1u);
    EXPECT_NE(stored_registration()->client_id, "old");
  }
}

// Builds by hand what discovery would have found, so that register_client can be tested without a
// whole sign-in. The methods are passed on as given, because a missing list and an empty one mean
// different things.
Discovery discovery_of(const test::McpOAuthStandIn& stand_in,
                       std::optional<std::vector<std::string>> methods) {
  Discovery d;
  d.issuer = stand_in.origin();
  d.resource = stand_in.url("/mcp");
  d.server.authorization_endpoint = stand_in.url("/authorize");
  d.server.token_endpoint = stand_in.url("/token");
  d.server.registration_endpoint = stand_in.url("/register");
  d.server.token_endpoint_auth_methods_supported = std::move(methods);
  return d;
}

TEST_F(SignIn, TheMethodAskedForFollowsPreferenceNotListOrder) {
  struct Case {
    std::optional<std::vector<std::string>> offered;
    std::optional<std::string> asked;  // nothing: refused before a request
  };
  // The order of preference is none, client_secret_post, client_secret_basic, so the list "basic,
  // post" gives post. A missing list counts as none being allowed, while an empty one leaves
  // nothing to choose. "None" with a capital is not recognised, and private_key_jwt is not a
  // method this client uses.
  const std::vector<Case> cases = {
      {std::nullopt, "none"},
      {std::vector<std::string>{"client_secret_basic", "client_secret_post"}, "client_secret_post"},
      {std::vector<std::string>{"client_secret_basic", "private_key_jwt", "none"}, "none"},
      {std::vector<std::string>{"client_secret_basic"}, "client_secret_basic"},
      {std::vector<std::string>{"None", "private_key_jwt"}, std::nullopt},
      {std::vector<std::string>{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears the recorded requests so that each case counts its own.
    stand_in_.reset();
    const auto registered = register_client(*keyring_, "A", discovery_of(stand_in_, c.offered),
                                            "http://127.0.0.1:9/callback");
    const auto sent = stand_in_.requests("/register");
    if (!c.asked) {
      ASSERT_FALSE(registered);
      EXPECT_EQ(registered.error(), kNoAuthMethod);
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_TRUE(registered) << registered.error();
    ASSERT_EQ(sent.size(), 1u);
    const auto body = parse_json(sent[0].at("body").as_string()).value();
    EXPECT_EQ(body.at("token_endpoint_auth_method").as_string(), *c.asked);
    EXPECT_EQ(registered->auth_method, *c.asked);
    // What the caller gets and what is stored must be the same registration, or the next sign-in
    // would present another client.
    EXPECT_EQ(stored_registration(), registered);
  }
}

// With no list of methods the client asks for none, yet the answer brings a secret and names no
// method. Kept under "none", the secret would have no way to be sent, so it is stored with the
// method that puts it in the form.
TEST_F(SignIn, ASecretGivenWithoutAMethodAfterNoneIsKeptForTheForm) {
  stand_in_.control(R"({"register":{"secret":true,"method":false}})");
  const auto registered = register_client(*keyring_, "A", discovery_of(stand_in_, std::nullopt),
                                          "http://127.0.0.1:9/callback");
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ(registered->auth_method, "client_secret_post");
  EXPECT_TRUE(registered->client_secret);
  const auto stored = stored_registration();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->auth_method, "client_secret_post");
  EXPECT_EQ(stored->client_secret, registered->client_secret);
}

TEST_F(SignIn, RegistrationFailuresNameWhatWentWrong) {
  struct Case {
    std::string route;  // the fixed answer of /register
    std::string error;
  };
  // The 307 is reported as an error and its Location is not followed. A 201 is not enough by
  // itself: the body has to be readable JSON with a client id, and an empty id counts as a missing
  // one.
  const std::vector<Case> cases = {
      {R"({"status":400,"body":{"error":"invalid_redirect_uri","error_description":"no"}})",
       "MCP OAuth: регистрация отклонена — invalid_redirect_uri: no"},
      {R"({"status":307,"body":"","headers":{"Location":"/elsewhere"}})",
       "MCP OAuth: регистрация отклонена — http_error: HTTP 307"},
      {R"({"status":201,"body":"<html>"})", std::string(kRegistrationUnreadable)},
      {R"({"status":201,"body":{"client_secret":"s"}})", std::string(kRegistrationWithoutClient)},
      {R"({"status":201,"body":{"client_id":""}})", std::string(kRegistrationWithoutClient)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    stand_in_.control(fmt::format(R"({{"routes":{{"/register":{}}}}})", c.route));
    const auto registered = register_client(*keyring_, "A", discovery_of(stand_in_, std::nullopt),
                                            "http://127.0.0.1:9/callback");
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), c.error);
  }
  // Checked once after the loop: had one of the failures stored something, it would still be
  // there.
  EXPECT_FALSE(stored_registration());
}

TEST_F(SignIn, WithoutARegistrationEndpointTheIssuersHostIsNamed) {
  // The null takes away the endpoint that SetUp had set.
  stand_in_.control(R"({"metadata":{"registration_endpoint":null}})");
  const int shown = world->host.count();
  auto pending = start();
  const auto answer = finished(pending);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            fmt::format("MCP OAuth: {} не регистрирует приложения сам (RFC 7591) — для входа "
                        "нужен клиент, выданный сервисом вручную",
                        "127.0.0.1"))
      << "the host, without the port";
  // The window comes forward although no browser was opened: the attempt had got as far as the
  // flow, and the user has to see why it stopped.
  EXPECT_EQ(world->host.count(), shown + 1);
  EXPECT_TRUE(world->browser->lines().empty());
}

// ---- Cancelling, time-outs and the window ---------------------------------------------

TEST_F(SignIn, ASecondSignInEndsTheFirstAndCancelThenFindsTheSecond) {
  // Two held pages, one for each sign-in, so neither can complete by itself.
  stand_in_.control(R"({"authorize":[{"page":true},{"page":true}]})");
  auto first = start();
  (void)authorization(1);
  auto second = start();
  // Nobody has called cancel yet: starting again for the same account and server is what ended
  // this one.
  const auto first_answer = finished(first);
  ASSERT_FALSE(first_answer);
  EXPECT_EQ(first_answer.error(), kSignInCancelled);
  (void)authorization(2);
  // When the first ends it must not clear away the entry of the second, or the cancel below would
  // find nothing and the second would wait on.
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout) << "the first's end left it alone";

  ASSERT_TRUE(mcp_oauth_cancel(sign_ins_, server()));
  const auto second_answer = finished(second);
  ASSERT_FALSE(second_answer);
  EXPECT_EQ(second_answer.error(), kSignInCancelled);
  EXPECT_TRUE(mcp_oauth_cancel(sign_ins_, server())) << "nothing to cancel is no error";
  EXPECT_FALSE(signed_in("A"));
}

TEST_F(SignIn, NoCallbackInTimeEndsTheWaitAndClosesThePort) {
  ::setenv("ZENDRIK_AUTH_WAIT_SECONDS", "2", 1);
  world->browser->stop_at(stand_in_.origin().substr(std::string_view("http://").size()));
  auto pending = start();
  const auto answer = finished(pending);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kSignInTimedOut);
  // Shows that the browser really was started, so the time-out came from the missing callback and
  // not from a browser that never ran.
  ASSERT_TRUE(world->browser->wait_for("stopped ").has_value());
  EXPECT_TRUE(stand_in_.requests("/authorize").empty());
  // The registration is saved before the wait and survives the time-out. Its redirect address also
  // tells which port should now be closed.
  const auto registration = stored_registration();
  ASSERT_TRUE(registration);
  EXPECT_EQ(get(port_of(registration->redirect_uri), "/callback"), "refused");
}

TEST_F(SignIn, TheWindowComesForwardAfterEveryAttemptThatReachedTheFlowOnly) {
  const int shown = world->host.count();
  auto refused = start("not a server address");
  const auto answer = finished(refused);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("MCP OAuth: неверный адрес")) << answer.error();
  // An address that cannot be parsed fails before the flow begins, so the window stays where it
  // is.
  EXPECT_EQ(world->host.count(), shown);

  stand_in_.control(R"({"authorize":[{"drop":["code"]}]})");
  auto failed = start();
  ASSERT_FALSE(finished(failed));
  EXPECT_EQ(world->host.count(), shown + 1);
}

// A secure store that refuses every access, as a locked or missing one does.
class RefusingStore final : public SecretStore {
 public:
  static constexpr std::string_view kText = "Platform secure storage failure: locked";
  // A refused read is an error and not an empty optional, which would mean that there is no
  // record.
  std::expected<std::optional<std::string>, std::string> read(std::string_view,
                                                              std::string_view) override {
    return std::unexpected(std::string(kText));
  }
  std::expected<void, std::string> write(std::string_view, std::string_view,
                                         std::string_view) override {
    return std::unexpected(std::string(kText));
  }
  std::expected<void, std::string> remove(std::string_view, std::string_view) override {
    return std::unexpected(std::string(kText));
  }
};

TEST_F(SignIn, ARefusingStoreFailsWithItsTextBeforeTheBrowserOpens) {
  // A separate SignIns over the refusing store, sharing just the account state with the fixture,
  // so mcp_ and oauth_ are not involved.
  SignIns refusing(
      std::make_shared<OAuthState>(auth_, std::make_shared<RefusingStore>(), system_seconds));
  const int shown = world->host.count();
  // Called directly on the test thread, because it is expected to end without a callback.
  const auto answer = mcp_oauth_sign_in(refusing, server());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), RefusingStore::kText);
  // The refused read is taken as no registration, so a client is still registered. The sign-in
  // then ends with the store's own text before an authorization request is made.
  EXPECT_EQ(stand_in_.requests("/register").size(), 1u) << "an unreadable store hides nothing";
  EXPECT_TRUE(world->browser->lines().empty());
  EXPECT_TRUE(stand_in_.requests("/authorize").empty());
  EXPECT_EQ(world->host.count(), shown + 1);
}

// ---- Accounts ----------------------------------------------------------------------

TEST_F(SignIn, ASwitchOfAccountDuringTheWaitKeepsTheTokensWithTheAccountThatStarted) {
  stand_in_.control(R"({"authorize":[{"page":true}]})");
  auto pending = start();
  // Waiting for the request makes sure that the sign-in has already taken its account before the
  // selection changes.
  const auto asked = authorization();
  select("B");
  EXPECT_EQ(status_line(get(port_of(asked.at("redirect_uri")), callback_of(asked))),
            "HTTP/1.1 200 OK");
  ASSERT_TRUE(finished(pending));
  EXPECT_TRUE(signed_in("A"));
  EXPECT_FALSE(signed_in("B"));
  // The status follows the account selected now, so B sees no sign-in although the tokens for the
  // same server are stored under A.
  const auto status_b = mcp_oauth_status(*oauth_, server());
  ASSERT_TRUE(status_b);
  EXPECT_EQ(status_b->at("signedIn"), json::value(false));
  select("A");
  EXPECT_EQ(mcp_oauth_status(*oauth_, server())->at("signedIn"), json::value(true));
}

TEST_F(SignIn, TwoAccountsSigningInToOneServerDoNotCancelEachOther) {
  stand_in_.control(R"({"authorize":[{"page":true},{"page":true}]})");
  auto for_a = start();
  // A's request has to arrive before B is selected; otherwise the first sign-in might start under
  // B, and the order of the two requests would be open.
  const auto asked_a = authorization(1);
  select("B");
  auto for_b = start();
  const auto asked_b = authorization(2);
  EXPECT_EQ(for_a.wait_for(0s), std::future_status::timeout);
  // B is answered first to show that the order does not matter: each sign-in has its own listener
  // and state. Running sign-ins are told apart by account as well as by server.
  EXPECT_EQ(status_line(get(port_of(asked_b.at("redirect_uri")), callback_of(asked_b))),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(get(port_of(asked_a.at("redirect_uri")), callback_of(asked_a))),
            "HTTP/1.1 200 OK");
  ASSERT_TRUE(finished(for_a));
  ASSERT_TRUE(finished(for_b));
  EXPECT_TRUE(signed_in("A"));
  EXPECT_TRUE(signed_in("B"));
  // Two different tokens show that each account kept its own result and not a copy of the other's.
  EXPECT_NE(read_json(*keyring_, "A", key())->access_token,
            read_json(*keyring_, "B", key())->access_token);
}

TEST_F(SignIn, WithoutAnAccountNothingIsSent) {
  select(std::nullopt);
  const int shown = world->host.count();
  auto pending = start();
  const auto answer = finished(pending);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), auth::kSignInForSecrets);
  EXPECT_TRUE(stand_in_.requests().empty());
  EXPECT_EQ(world->host.count(), shown);
}

// ---- Sign-ins asked for by the server's refusals ----------------------------------------

TEST_F(SignIn, ALate401LeadsToASignInFromItsChallengeAndTheCallsThenGoThrough) {
  // The server takes initialize without a token and refuses what follows.
  stand_in_.control(R"({"lateAuth":true})");
  // Signing in first probes the server, and in this mode the probe succeeds without a token. With
  // no challenge to go by, the sign-in has nothing to start from.
  auto probed = start();
  const auto unasked = finished(probed);
  ASSERT_FALSE(unasked) << "an initialize alone shows no need to sign in";
  EXPECT_EQ(unasked.error(), "MCP OAuth: этот сервер не просит входа");

  const auto first = connect();
  // Starting the connection worked without a token; this is the first request to be refused. Its
  // challenge is remembered in the shared OAuthState and used by the sign-in below.
  const auto listed = mcp::mcp_list_tools(mcp_, "plugin", first);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), kSignInNeeded);

  // Counted after the refusal, so that an extra request to the server during the sign-in would
  // show.
  const auto posts_before = stand_in_.requests("/mcp").size();
  auto pending = start();
  const auto answer = finished(pending);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(stand_in_.requests("/mcp").size(), posts_before) << "no probe of the server";
  const auto asked = authorization();
  EXPECT_EQ(asked.at("scope"), "mcp:tools");
  EXPECT_EQ(asked.at("resource"), server());

  // Started again, as the interface does after a sign-in.
  const auto second = connect();
  const auto tools = mcp::mcp_list_tools(mcp_, "plugin", second);
  ASSERT_TRUE(tools) << tools.error();
  EXPECT_EQ(tools->size(), 2u);
  EXPECT_EQ(echo_error(second), "");
}

TEST_F(SignIn, A403ForMoreScopeAsksForOneSignInWithBothScopesAndTheCallThenGoesThrough) {
  stand_in_.control(R"({"needScope":{"echo":"mcp:admin"}})");
  auto first = start();
  ASSERT_TRUE(finished(first));
  EXPECT_EQ(authorization(1).at("scope"), "mcp:tools");
  const auto narrow = connect();
  ASSERT_TRUE(mcp::mcp_list_tools(mcp_, "plugin", narrow));
  // The scopes already held come first and the missing one is added: "mcp:tools" and "mcp:admin"
  // give "mcp:tools mcp:admin". Asking for the new scope alone could lose the old one.
  const std::string sign_in_wider = fmt::format(kSignInForScope, "mcp:tools mcp:admin");
  // The message has to begin with kSignInNeeded, since that beginning is what the interface goes
  // by.
  ASSERT_TRUE(sign_in_wider.starts_with(kSignInNeeded)) << "the interface offers the sign-in";
  EXPECT_EQ(echo_error(narrow), sign_in_wider);
  EXPECT_EQ(echo_error(narrow), sign_in_wider) << "still the same sign-in, not yet done";

  auto second = start();
  const auto answer = finished(second);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("scope"), "mcp:tools mcp:admin");
  EXPECT_EQ(authorization(2).at("scope"), "mcp:tools mcp:admin");
  const auto wide = connect();
  EXPECT_EQ(echo_error(wide), "");
  EXPECT_EQ(stand_in_.requests("/authorize").size(), 2u);
}

TEST_F(SignIn, A403AfterTheSignInForMoreScopeIsAnErrorNotAnotherSignIn) {
  // The authorization server grants less than it is asked for.
  stand_in_.control(R"({"needScope":{"echo":"mcp:admin"},"grantScope":"mcp:tools"})");
  auto first = start();
  ASSERT_TRUE(finished(first));
  // The first refusal still offers a wider sign-in, because the missing scope has not been asked
  // for yet.
  EXPECT_EQ(echo_error(connect()), fmt::format(kSignInForScope, "mcp:tools mcp:admin"));
  auto second = start();
  ASSERT_TRUE(finished(second));
  EXPECT_EQ(authorization(2).at("scope"), "mcp:tools mcp:admin");

  const auto binding = connect();
  // Now the scope has been asked for and not granted, so the text names just the missing one and
  // offers no sign-in. Without that memory the user would be sent to the browser again after each
  // call.
  const std::string refused = fmt::format(kScopeStillRefused, "mcp:admin");
  EXPECT_EQ(echo_error(binding), refused);
  EXPECT_EQ(echo_error(binding), refused) << "no loop back to a sign-in";
  EXPECT_EQ(stand_in_.requests("/authorize").size(), 2u);
}

// ---- A real OAuth peer ----------------------------------------------------------------

// The MCP SDK's example Streamable HTTP server with its demo authorization
// server, strict about the resource its tokens are for: dynamic
// registration, S256 and an authorization endpoint that redirects at once.
class SdkExampleSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto script = test::source_dir() / "tests" / "mcp" / "peers" / "node_modules" /
                        "@modelcontextprotocol" / "sdk" / "dist" / "esm" / "examples" / "server" /
                        "simpleStreamableHttp.js";
    ASSERT_TRUE(std::filesystem::exists(script)) << "the npm peers are missing: run scripts/setup";
    ASSERT_TRUE(auth::secure_store_account(std::string("A"), auth_));
    world->browser->clear();
    world->browser->stop_at(std::nullopt);
    // The example runs two servers in one process, one for MCP and one for authorization, and each
    // needs a port of its own.
    mcp_port_ = test::free_loopback_port();
    auth_port_ = test::free_loopback_port();
    // Started in its own process group, so that TearDown can stop the server together with
    // whatever it starts.
    platform::Command command("node");
    command.args({script.string(), "--oauth", "--oauth-strict"})
        .env("MCP_PORT", std::to_string(mcp_port_))
        .env("MCP_AUTH_PORT", std::to_string(auth_port_))
        .set_stdin(platform::Stdio::null)
        .set_stdout(platform::Stdio::pipe)
        .set_stderr(platform::Stdio::null)
        .new_process_group();
    auto child = platform::spawn(command);
    ASSERT_TRUE(child) << child.error();
    child_.emplace(std::move(*child));
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(120s);
    // The two lines may come in either order or split between reads, so the output is collected
    // and searched as a whole.
    while (!(out.contains("MCP Streamable HTTP Server listening") &&
             out.contains("OAuth Authorization Server listening")) &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{child_->stdout_pipe().get(), POLLIN, 0};
      // The short poll brings the loop back to its deadline even when the server prints nothing.
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[1024];
      const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      // A read of 0 bytes is the end of the output, which means that the server has exited; what
      // it printed is shown with the failure.
      ASSERT_GT(n, 0) << "the example server ended: " << out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_TRUE(out.contains("OAuth Authorization Server listening")) << out;
    mcp_.oauth = oauth_;
  }
  void TearDown() override {
    mcp::shutdown_all(mcp_);
    // GoogleTest calls TearDown after a failed SetUp as well, when there may be no process to
    // stop.
    if (!child_) return;
    child_->stop_group(SIGTERM);
    // The server gets ten seconds to end after SIGTERM. After SIGKILL it is waited for once more
    // so that no dead process is left behind.
    if (!child_->wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
      child_->stop_group(SIGKILL);
      child_->wait();
    }
  }
  // The name localhost matters: it is one of the hosts to which secrets may go over plain http.
  std::string server() const { return fmt::format("http://localhost:{}/mcp", mcp_port_); }

  std::uint16_t mcp_port_ = 0;
  std::uint16_t auth_port_ = 0;
  std::optional<platform::Child> child_;
  std::shared_ptr<auth::AuthState> auth_ = std::make_shared<auth::AuthState>();
  std::shared_ptr<OAuthState> oauth_ = std::make_shared<OAuthState>(auth_);
  SignIns sign_ins_{oauth_};
  mcp::McpState mcp_;
};

TEST_F(SdkExampleSignIn, ASignedInServerStartsWithOAuthAndAnswersUntilSignOut) {
  // Runs on the test thread, since the browser follows the redirects and reaches the callback by
  // itself.
  const auto signed_in = mcp_oauth_sign_in(sign_ins_, server());
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_EQ(signed_in->at("signedIn"), json::value(true));
  ASSERT_TRUE(world->browser->wait_for("status ").has_value());
  EXPECT_NE(world->browser->last_body().find(kSuccessHeading), std::string::npos);

  const auto started =
      mcp::mcp_start_http_server(mcp_, mcp::HttpStart{"sdk", server(), std::nullopt, std::nullopt});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->at("_zendrikOAuth"), json::value(true));
  // The binding ties the later call and the stop to the connection started here.
  const auto binding = JsonType<mcp::McpBinding>::read(started->at("_zendrikBinding")).value();
  const auto greeted =
      mcp::mcp_call_tool(mcp_, "sdk", "greet", json::object{{"name", "привет"}},
                         mcp::McpRequestContext{{"A", "ws"}, "chat", "run", "op1", binding, {}});
  ASSERT_TRUE(greeted) << greeted.error().message();
  // The greeting is searched for in the whole result as JSON text, so the test does not depend on
  // where the server puts it. The Cyrillic name also shows that UTF-8 survives the way there and
  // back.
  EXPECT_NE(to_json(*greeted).find("привет"), std::string::npos) << to_json(*greeted);
  ASSERT_TRUE(mcp::mcp_stop_server(mcp_, "sdk", binding));

  // Signing out removes what the next start relies on: the same start as above is now refused with
  // a request to sign in.
  ASSERT_TRUE(mcp_oauth_sign_out(*oauth_, server()));
  const auto refused =
      mcp::mcp_start_http_server(mcp_, mcp::HttpStart{"sdk", server(), std::nullopt, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kSignInNeeded);
}

}  // namespace
}  // namespace zendrik::mcp_oauth
