// Provider settings and the remote sign-in configuration against the
// Zendrik ID stand-in.
#include "auth/provider_config.h"
#include "auth/site.h"
#include "fixture_json.h"
#include "stand_in.h"
#include "support/scoped_env.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <vector>

namespace zendrik::auth {
namespace {

using boost::json::value;
using test::ScopedEnv;

// Checks how provider settings are put together from environment variables, a remotely fetched
// JSON document and built-in defaults. The fixture clears the relevant variables and points the
// site origin at its own HTTP server. A test then plants documents or fixed answers, sets
// variables through scoped guards, and calls provider_config or remote_auth_config. It compares
// the resulting fields or the exact error text, and in several tests the list of paths requested,
// which shows whether a fallback took place.
constexpr std::string_view kDesktopPath = "/.well-known/zendrik-desktop-auth.json";
// Requested second, after kDesktopPath has failed; the tests on fallback compare both paths in
// that order.
constexpr std::string_view kKavorentPath = "/.well-known/zendrik-kavorent-auth.json";

// GoogleTest builds a new fixture for each test, so server state and environment guards start
// afresh. The constructor body runs after all members are initialised, so the origin and proxy
// variables are already set when it clears the others.
class ProviderConfigTest : public ::testing::Test {
 protected:
  ProviderConfigTest() {
    // Nothing from the developer's environment takes part.
    for (const char* name :
         {"ZENDRIK_AUTH_CONFIG_URL", "ZENDRIK_CLIENT_ID", "ZENDRIK_CLIENT_SECRET",
          "ZENDRIK_AUTHORIZATION_URL", "ZENDRIK_TOKEN_URL", "ZENDRIK_USERINFO_URL", "ZENDRIK_SCOPE",
          "YANDEX_CLIENT_ID", "YANDEX_CLIENT_SECRET", "YANDEX_SCOPE", "ZENDRIK_ID_API_BASE_URL"}) {
      // Guards are held by pointer so that growth of the vector moves pointers and leaves each
      // guard object in place.
      cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
      // Settings can also come from a twin variable with the "VITE_" prefix, so both spellings
      // have to be cleared.
      cleared_.push_back(std::make_unique<ScopedEnv>(std::string("VITE_") + name, std::nullopt));
    }
    stand_in_.reset();
  }

  // The paths the stand-in was asked for, in order.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    // Kept in a named variable because the loop below refers into its array; a temporary could be
    // gone before the loop body ran.
    const value requests = stand_in_.requests();
    for (const value& request : requests.as_array())
      out.emplace_back(request.at("path").as_string());
    return out;
  }
  // Plants a document under a short key. Doubled braces are literal in fmt, so "desktop" and "{}"
  // give {"documents":{"desktop":{}}}. The JSON text is inserted unquoted and must be valid by
  // itself. Planting the same key again replaces the earlier document.
  void document(std::string_view which, std::string_view json) {
    stand_in_.control(fmt::format(R"({{"documents":{{"{}":{}}}}})", which, json));
  }

  // Must stay declared before site_, whose initialiser asks it for the origin. Destruction runs in
  // reverse, so the server outlives the guards that refer to it.
  test::ZendrikIdStandIn stand_in_;
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
  // The value "*" exempts all hosts from proxying, so a proxy on the developer's machine does not
  // get between the tests and the server. HTTP tools differ in which spelling they read, hence the
  // second guard.
  ScopedEnv no_proxy_{"no_proxy", "*"};
  ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
  ScopedEnv site_{"ZENDRIK_SITE_ORIGIN", stand_in_.origin()};
  SiteOriginNotices notices_;
};

TEST_F(ProviderConfigTest, StandInDocumentDescribesItself) {
  auto config = provider_config(notices_, "zendrik");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->client_id, "zendrik-desktop-stand-in");
  EXPECT_EQ(config->client_secret, std::nullopt);
  EXPECT_EQ(config->authorization_url, stand_in_.url("/oauth/authorize"));
  EXPECT_EQ(config->token_url, stand_in_.url("/oauth/token"));
  EXPECT_EQ(config->userinfo_url, stand_in_.url("/oauth/userinfo"));
  EXPECT_EQ(config->scope, "openid profile email");
  // Compared before remote_auth_config runs below, so the list holds just what provider_config
  // asked for.
  EXPECT_EQ(paths(), std::vector<std::string>{std::string(kDesktopPath)});
  const value requests = stand_in_.requests();
  const value& request = requests.at(0);
  EXPECT_EQ(request.at("method"), "GET");
  EXPECT_EQ(request.at("headers").at("accept"), "application/json");

  auto document = remote_auth_config(notices_);
  ASSERT_TRUE(document);
  EXPECT_EQ(zendrik_id_api_base(notices_, *document), stand_in_.url("/api/id"));
}

// A string "message" in a failed answer is put before the HTTP status, while a number such as 7 is
// ignored in favour of a general text. A page of HTML and broken JSON are told apart even though
// both come with status 200, and those two errors name the address.
TEST_F(ProviderConfigTest, FailedFetches) {
  struct Row {
    std::string control;
    std::string expected;  // {url} is the address asked for
  } rows[] = {
      {R"({"path":"/cfg","status":404,"json":{"message":"Нет такой конфигурации"}})",
       "config:Нет такой конфигурации: HTTP 404 Not Found"},
      {R"({"path":"/cfg","status":404,"json":{"message":7}})",
       "config:Не удалось получить конфигурацию: HTTP 404 Not Found"},
      {R"({"path":"/cfg","status":200,"body":"\n<!doctype html><html></html>","contentType":"text/html"})",
       "config:сервер вернул HTML вместо JSON ({url})"},
      {R"({"path":"/cfg","status":200,"body":"{\"providers\":","contentType":"application/json"})",
       "config:сервер вернул невалидный JSON ({url})"},
  };
  ScopedEnv url("ZENDRIK_AUTH_CONFIG_URL", stand_in_.url("/cfg"));
  for (const Row& row : rows) {
    // Empties the request log between rows; otherwise the path list checked at the end of the loop
    // would grow with each one.
    stand_in_.reset();
    stand_in_.control(row.control);
    auto config = provider_config(notices_, "zendrik");
    ASSERT_FALSE(config) << row.control;
    std::string expected = row.expected;
    // Rows without the placeholder are compared as they stand. The 5 is the length of "{url}"; the
    // real address is known only at run time.
    if (auto at = expected.find("{url}"); at != std::string::npos)
      expected.replace(at, 5, stand_in_.url("/cfg"));
    EXPECT_EQ(config.error(), expected);
    // Another address than the built-in one: no second request.
    EXPECT_EQ(paths(), std::vector<std::string>{"/cfg"});
  }
}

TEST_F(ProviderConfigTest, BuiltInAddressFallsBackToTheSecond) {
  document("kavorent", R"({"providers":{"zendrik":{"clientId":"from-second","authorizationUrl":"a",
                         "tokenUrl":"t","userInfoUrl":"u"}}})");
  // Status 500 on the first path forces the second request, whose document then supplies all the
  // settings.
  stand_in_.control(fmt::format(R"({{"path":"{}","status":500,"json":{{}}}})", kDesktopPath));
  auto config = provider_config(notices_, "zendrik");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->client_id, "from-second");
  EXPECT_EQ(paths(),
            (std::vector<std::string>{std::string(kDesktopPath), std::string(kKavorentPath)}));

  // The variable naming the built-in address byte for byte falls back alike;
  // when both fail the first error is given.
  ScopedEnv url("ZENDRIK_AUTH_CONFIG_URL", stand_in_.url(kDesktopPath));
  // Clears both the planted answers and the request log, so the second half starts counting from
  // nothing.
  stand_in_.reset();
  stand_in_.control(
      fmt::format(R"({{"path":"{}","status":503,"json":{{"message":"first"}}}})", kDesktopPath));
  stand_in_.control(
      fmt::format(R"({{"path":"{}","status":404,"json":{{"message":"second"}}}})", kKavorentPath));
  auto failed = remote_auth_config(notices_);
  ASSERT_FALSE(failed);
  // The second failure, a 404, is discarded: the reported message and status both belong to the
  // first address.
  EXPECT_EQ(failed.error(), "config:first: HTTP 503 Service Unavailable");
  EXPECT_EQ(paths(),
            (std::vector<std::string>{std::string(kDesktopPath), std::string(kKavorentPath)}));
}

// The four variables would be enough to fill the required settings, yet a failed fetch still ends
// the call with an error. Variables override the document; they do not replace fetching it.
TEST_F(ProviderConfigTest, UnreachableConfigurationFailsEvenWithEveryVariable) {
  ScopedEnv id("ZENDRIK_CLIENT_ID", "c"), auth("ZENDRIK_AUTHORIZATION_URL", "a"),
      token("ZENDRIK_TOKEN_URL", "t"), info("ZENDRIK_USERINFO_URL", "u");
  // Port 1 on loopback is expected to have no listener, so the connection is refused quickly and
  // no outside network is involved.
  ScopedEnv url("ZENDRIK_AUTH_CONFIG_URL", "http://127.0.0.1:1/closed.json");
  auto config = provider_config(notices_, "zendrik");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "network:Нет соединения с сервером. Проверьте интернет.");
}

// Follows the order of sources for the client id: the plain variable, its "VITE_" twin, then the
// document. The twin is consulted when the plain variable is unset, but not when it is set to
// blanks.
TEST_F(ProviderConfigTest, ClientIdSources) {
  document("desktop", R"({"providers":{"zendrik":{"clientId":5,"client_id":"snake",
                        "authorizationUrl":"a","tokenUrl":"t","userInfoUrl":"u"}}})");
  auto config = provider_config(notices_, "zendrik");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->client_id, "snake");  // a number under the camelCase key is passed over
  {
    ScopedEnv blank("ZENDRIK_CLIENT_ID", "   ");
    ScopedEnv twin("VITE_ZENDRIK_CLIENT_ID", "from-vite");
    config = provider_config(notices_, "zendrik");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->client_id, "snake");  // blank counts as absent and hides the twin
  }
  {
    // The inner block above has ended and its guards with it, so the plain variable is unset again
    // and the twin wins over the document's "snake".
    ScopedEnv twin("VITE_ZENDRIK_CLIENT_ID", "from-vite");
    config = provider_config(notices_, "zendrik");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->client_id, "from-vite");
  }
  // With no id in the document and the twin hidden by a blank variable, no source remains. The
  // document also lacks two endpoints, so the error shows that the client id is checked first.
  document("desktop", R"({"providers":{"zendrik":{"authorizationUrl":"a"}}})");
  ScopedEnv blank("ZENDRIK_CLIENT_ID", "   ");
  ScopedEnv twin("VITE_ZENDRIK_CLIENT_ID", "from-vite");
  config = provider_config(notices_, "zendrik");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "config:Не задан ZENDRIK_CLIENT_ID");
}

// An entry may sit under "providers", "oauth" or "auth.providers", with camelCase or snake_case
// keys. A null under "providers" counts as found, so the usable id under "oauth" is not reached.
// Endpoints are checked in the order authorization, token, userinfo: a row lacking the last two
// reports the token endpoint. The provider name appears in the message with its letter case
// unchanged.
TEST_F(ProviderConfigTest, EntryPlacesAndMissingEndpoints) {
  struct Row {
    std::string_view document;
    std::string_view provider;
    std::string expected;  // client id, or the error
  } rows[] = {
      {R"({"providers":{"other":{}},"oauth":{"zendrik":{"clientId":"o","authorizationUrl":"a",
          "tokenUrl":"t","userInfoUrl":"u"}}})",
       "zendrik", "o"},
      {R"({"providers":{"zendrik":null},"oauth":{"zendrik":{"clientId":"o"}}})", "zendrik",
       "config:Не задан ZENDRIK_CLIENT_ID"},
      {R"({"auth":{"providers":{"zendrik":{"client_id":"ap","authorization_endpoint":"a",
          "token_endpoint":"t","userinfo_endpoint":"u"}}}})",
       "zendrik", "ap"},
      {R"({"providers":{"zendrik":{"clientId":"c","tokenUrl":"t","userInfoUrl":"u"}}})", "zendrik",
       "config:Не задан authorization endpoint для zendrik"},
      {R"({"providers":{"zendrik":{"clientId":"c","authorizationUrl":"a"}}})", "zendrik",
       "config:Не задан token endpoint для zendrik"},
      {R"({"providers":{"zendrik":{"clientId":"c","authorizationUrl":"a","tokenUrl":"t"}}})",
       "zendrik", "config:Не задан userinfo endpoint для zendrik"},
      {R"({"providers":{"Zendrik":{"clientId":"c"}}})", "Zendrik",
       "config:Не задан authorization endpoint для Zendrik"},
      {R"({"providers":{"yandex":{}}})", "yandex", "config:Не задан YANDEX_CLIENT_ID"},
  };
  for (const Row& row : rows) {
    document("desktop", row.document);
    auto config = provider_config(notices_, row.provider);
    // Folds success and failure into one string, so a single expected column serves both kinds of
    // row.
    EXPECT_EQ(config ? config->client_id : config.error(), row.expected) << row.document;
  }
}

// With an empty entry the endpoints and scope come from built-in defaults, and just the client id
// has to be supplied. Values in the document then take the place of those defaults.
TEST_F(ProviderConfigTest, YandexDefaults) {
  document("desktop", R"({"providers":{"yandex":{}}})");
  ScopedEnv id("YANDEX_CLIENT_ID", "y-client");
  // The maker's variables do not reach the Yandex column.
  ScopedEnv maker("ZENDRIK_AUTHORIZATION_URL", "https://not-for-yandex");
  auto config = provider_config(notices_, "yandex");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->client_id, "y-client");
  EXPECT_EQ(config->authorization_url, kYandexAuthorizationUrl);
  EXPECT_EQ(config->token_url, kYandexTokenUrl);
  EXPECT_EQ(config->userinfo_url, kYandexUserinfoUrl);
  EXPECT_EQ(config->scope, "login:info login:email login:avatar");
  EXPECT_EQ(config->client_secret, std::nullopt);

  document("desktop", R"({"providers":{"yandex":{"clientSecret":"s","scope":"login:info",
                        "userInfoUrl":"https://stand.in/info"}}})");
  // A blank scope variable counts as absent, so the document's "login:info" is used and not the
  // blank.
  ScopedEnv scope("YANDEX_SCOPE", " ");
  config = provider_config(notices_, "yandex");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->client_secret, "s");
  EXPECT_EQ(config->scope, "login:info");
  EXPECT_EQ(config->userinfo_url, "https://stand.in/info");
}

// Runs in real time, so it takes about as long as kAuthConfigFetchLimit.
TEST_F(ProviderConfigTest, StalledConfigurationTimesOut) {
  ScopedEnv url("ZENDRIK_AUTH_CONFIG_URL", stand_in_.url("/stall"));
  stand_in_.control(R"({"path":"/stall","status":200,"json":{},"stallMs":60000})");
  const auto started = std::chrono::steady_clock::now();
  auto config = remote_auth_config(notices_);
  // Measured straight after the call so that the checks add nothing to the time.
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "timeout:Сервер не отвечает. Попробуйте ещё раз.");
  // One second of slack below the limit allows for timer differences while still ruling out an
  // immediate failure.
  EXPECT_GE(took, kAuthConfigFetchLimit - std::chrono::seconds(1));
  // 40 s lies well under the server's 60 s delay, so passing means the client gave up by itself
  // and did not wait for the late answer.
  EXPECT_LT(took, std::chrono::seconds(40));
}

}  // namespace
}  // namespace zendrik::auth
