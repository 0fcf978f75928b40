// Access tokens: the cache's reuse and refetch rules on a fake clock, the
// token answer's reading, the credentials and RqUID forms, and the token
// request as an OAuth endpoint on loopback receives it.
#include "giga_proxy/tokens.h"
#include "giga_proxy/settings.h"
#include "http/client.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace zendrik::giga_proxy {
namespace {

// Checks token handling with a clock that moves only when a test assigns fake_now, so expiry edges
// are hit to the millisecond without sleeping. FakeIssuer numbers its tokens by call, so getting
// "t1" or "t2" back tells whether the cache answered by itself or ran the fetch. The parsing and
// credential tests are tables fed straight to the functions, while the last two make real HTTP
// exchanges with a loopback server and inspect what it recorded. fake_now is shared by the tests
// and keeps its value between them, so a test that needs a certain time must set it first.
std::uint64_t fake_now = 0;
// Reads the global at call time, so a cache built earlier notices later assignments to fake_now.
std::uint64_t fake_clock() {
  return fake_now;
}

// A fetch that issues "t1", "t2", … with the given expiry and counts calls.
struct FakeIssuer {
  int calls = 0;
  std::uint64_t expires_at = 0;
  // The closure holds this, so the issuer must outlive it. Closures from repeated fetch() calls
  // share one counter, which rises only when the cache really runs one.
  TokenFetch fetch() {
    return [this](std::string_view, std::string_view) -> std::expected<TokenGrant, std::string> {
      ++calls;
      return TokenGrant{"t" + std::to_string(calls), expires_at};
    };
  }
};

// Pins the margin at 60,000 ms: a token with 60,001 ms left is still reused, one with exactly
// 60,000 ms left is replaced.
TEST(TokenCache, ReusesUntilTheMarginAndRefetchesAfter) {
  struct Case {
    std::uint64_t left_ms;  // of the cached token at the second call
    bool refetched;
  };
  for (Case c : {Case{3'600'000, false}, Case{60'001, false}, Case{60'000, true}, Case{1, true}}) {
    // A new cache and issuer for each case, so the first get yields "t1" every time.
    TokenCache cache(fake_clock);
    FakeIssuer issuer{.expires_at = 10'000'000};
    fake_now = 1'000'000;
    ASSERT_EQ(cache.get("key", "GIGACHAT_API_PERS", false, issuer.fetch()).value(), "t1");
    // With 60,001 ms left, for example, the clock reads 10,000,000 - 60,001 = 9,939,999.
    fake_now = issuer.expires_at - c.left_ms;
    auto token = cache.get("key", "GIGACHAT_API_PERS", false, issuer.fetch());
    EXPECT_EQ(token.value(), c.refetched ? "t2" : "t1") << c.left_ms;
    EXPECT_EQ(issuer.calls, c.refetched ? 2 : 1) << c.left_ms;
  }
}

TEST(TokenCache, KeysAndScopesAreSeparateEntries) {
  TokenCache cache(fake_clock);
  FakeIssuer issuer{.expires_at = 10'000'000};
  fake_now = 0;
  EXPECT_EQ(cache.get("a", "GIGACHAT_API_PERS", false, issuer.fetch()).value(), "t1");
  EXPECT_EQ(cache.get("a", "GIGACHAT_API_CORP", false, issuer.fetch()).value(), "t2");
  EXPECT_EQ(cache.get("b", "GIGACHAT_API_PERS", false, issuer.fetch()).value(), "t3");
  // Back to the first pair: "t1" shows that the two other entries neither replaced nor evicted it.
  EXPECT_EQ(cache.get("a", "GIGACHAT_API_PERS", false, issuer.fetch()).value(), "t1");
}

TEST(TokenCache, ForcedFetchReplacesAValidToken) {
  TokenCache cache(fake_clock);
  FakeIssuer issuer{.expires_at = 10'000'000};
  fake_now = 0;
  EXPECT_EQ(cache.get("k", "GIGACHAT_API_PERS", false, issuer.fetch()).value(), "t1");
  EXPECT_EQ(cache.get("k", "GIGACHAT_API_PERS", true, issuer.fetch()).value(), "t2");
  // The unforced call returns "t2", so the forced fetch overwrote the stored token and did not
  // merely go round the cache.
  EXPECT_EQ(cache.get("k", "GIGACHAT_API_PERS", false, issuer.fetch()).value(), "t2");
  EXPECT_EQ(issuer.calls, 2);
}

TEST(TokenCache, AFailedFetchKeepsNothingAndPassesItsText) {
  TokenCache cache(fake_clock);
  auto failing = [](std::string_view, std::string_view) -> std::expected<TokenGrant, std::string> {
    return std::unexpected(std::string("Giga не вернул токен"));
  };
  EXPECT_EQ(cache.get("k", "GIGACHAT_API_PERS", false, failing).error(), "Giga не вернул токен");
  FakeIssuer issuer{.expires_at = 10'000'000};
  // Same key and scope as the failure. Had the error been stored, this call would return it and
  // not reach the issuer.
  EXPECT_EQ(cache.get("k", "GIGACHAT_API_PERS", false, issuer.fetch()).value(), "t1");
}

TEST(TokenCache, AnAnswerWithoutExpiryLastsThirtyMinutesLessTheMargin) {
  TokenCache cache(fake_clock);
  int calls = 0;
  // Takes fake_now when the fetch runs, so the default lifetime counts from the moment of the
  // answer.
  auto fetch = [&](std::string_view, std::string_view) {
    ++calls;
    return read_token_answer(200, R"({"access_token":"tok"})", fake_now);
  };
  fake_now = 5'000'000;
  ASSERT_TRUE(cache.get("k", "GIGACHAT_API_PERS", false, fetch).has_value());
  // The first token expires at 6,800,000. Here the clock reads 6,739,999, which leaves 60,001 ms
  // and so one more reuse; a millisecond later the margin is reached and the second fetch happens.
  fake_now = 5'000'000 + 1'800'000 - 60'001;
  ASSERT_TRUE(cache.get("k", "GIGACHAT_API_PERS", false, fetch).has_value());
  EXPECT_EQ(calls, 1);
  fake_now = 5'000'000 + 1'800'000 - 60'000;
  ASSERT_TRUE(cache.get("k", "GIGACHAT_API_PERS", false, fetch).has_value());
  EXPECT_EQ(calls, 2);
}

TEST(TokenAnswer, ExpiryOnlyFromAnIntegerElseThirtyMinutes) {
  constexpr std::uint64_t now = 1'000;
  struct Case {
    const char* body;
    std::uint64_t expires_at;
  };
  // The upper limit of an unsigned 64-bit integer is taken as it stands. 1.7e12 is a whole number
  // in value but written as a floating-point one, so it falls back like the negative, the quoted
  // and the absent expiry: 1,000 + 1,800,000 = 1,801,000.
  for (Case c : {Case{R"({"access_token":"t","expires_at":1700000000000})", 1'700'000'000'000},
                 Case{R"({"access_token":"t","expires_at":18446744073709551615})",
                      18'446'744'073'709'551'615ull},
                 Case{R"({"access_token":"t","expires_at":1.7e12})", now + 1'800'000},
                 Case{R"({"access_token":"t","expires_at":-5})", now + 1'800'000},
                 Case{R"({"access_token":"t","expires_at":"1700000000000"})", now + 1'800'000},
                 Case{R"({"access_token":"t"})", now + 1'800'000}}) {
    auto grant = read_token_answer(200, c.body, now);
    ASSERT_TRUE(grant.has_value()) << c.body;
    EXPECT_EQ(grant->token, "t");
    EXPECT_EQ(grant->expires_at, c.expires_at) << c.body;
  }
}

TEST(TokenAnswer, FailureTexts) {
  struct Case {
    int status;
    const char* body;
    const char* text;
  };
  // A 2xx status without a usable token gives the "no token" text, any other status here the "key
  // refused" text with its number. The detail after the number comes from a non-empty message, or
  // from error_description when message is absent. A message of the wrong type, such as 5, yields
  // no detail even though error_description is present.
  for (Case c : {
           Case{200, R"({"access_token":42})", "Giga не вернул токен"},
           Case{201, "not json", "Giga не вернул токен"},
           Case{401, R"({"message":"Authorization error"})",
                "Giga не принял ключ авторизации (401: Authorization error)"},
           Case{401, R"({"message":5,"error_description":"описание"})",
                "Giga не принял ключ авторизации (401)"},
           Case{403, R"({"error_description":"нет доступа"})",
                "Giga не принял ключ авторизации (403: нет доступа)"},
           Case{400, R"({"message":""})", "Giga не принял ключ авторизации (400)"},
           Case{500, "", "Giga не принял ключ авторизации (500)"},
       }) {
    auto grant = read_token_answer(c.status, c.body, 0);
    ASSERT_FALSE(grant.has_value()) << c.body;
    EXPECT_EQ(grant.error(), c.text) << c.body;
  }
}

TEST(Credentials, ColonKeysAreEncodedAndBasicIsDroppedOnce) {
  struct Case {
    const char* key;
    const char* sent;
  };
  // A key holding a colon is base64-encoded whole, so "a:b:c" keeps its second colon; one without
  // is passed on as already encoded. Spaces are trimmed around the key and after the prefix. The
  // prefix is matched by case, so "basic x" stays untouched.
  for (Case c :
       {Case{"id:secret", "aWQ6c2VjcmV0"}, Case{"  aWQ6c2VjcmV0 \n", "aWQ6c2VjcmV0"},
        Case{"Basic aWQ6c2VjcmV0", "aWQ6c2VjcmV0"}, Case{" Basic   id:secret ", "aWQ6c2VjcmV0"},
        Case{"Basic Basic x", "Basic x"}, Case{"basic x", "basic x"}, Case{"a:b:c", "YTpiOmM="}}) {
    EXPECT_EQ(basic_credentials(c.key), c.sent) << c.key;
  }
}

TEST(RequestId, VersionFourFormWithFreshDigits) {
  // Stricter than the UUID standard, which also allows 8, 9 and b where this form demands an a.
  static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-a[0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = request_id();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(FetchToken, SendsTheOauthFormAndNeverTheKeyInErrors) {
  test::LoopbackServer oauth(test::reply(200, {{"Content-Type", "application/json"}},
                                         R"({"access_token":"tok-1","expires_at":99})"));
  auto client = http::Client::build({});
  ASSERT_TRUE(client.has_value());
  // The key carries spaces and a prefix to show that fetch_token normalises it before building the
  // Authorization header.
  auto grant =
      fetch_token(*client, oauth.url("/api/v2/oauth"), " Basic id:secret ", "GIGACHAT_API_B2B");
  ASSERT_TRUE(grant.has_value()) << grant.error();
  EXPECT_EQ(grant->token, "tok-1");
  // 99 is long past as a time, yet it comes back unchanged: fetch_token reports the expiry and
  // leaves judging it to the cache.
  EXPECT_EQ(grant->expires_at, 99u);
  auto seen = oauth.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("Authorization"), "Basic aWQ6c2VjcmV0");
  EXPECT_EQ(seen.header("Accept"), "application/json");
  EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
  // 32 hex digits and 4 hyphens. A missing header becomes "" and fails on its size of 0.
  EXPECT_EQ(seen.header("RqUID").value_or("").size(), 36u);
  EXPECT_EQ(seen.body, "scope=GIGACHAT_API_B2B");

  // A port nobody listens on: no answer.
  std::uint16_t port = 0;
  {
    // The server lives only for this block. Its port was free to bind a moment ago and is closed
    // again by the time of the request.
    test::LoopbackServer gone(test::reply(200));
    port = gone.port();
  }
  auto failed = fetch_token(*client, "http://127.0.0.1:" + std::to_string(port) + "/oauth",
                            "secret-key", "GIGACHAT_API_PERS");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Нет связи с Giga: ")) << failed.error();
  EXPECT_EQ(failed.error().find("secret-key"), std::string::npos);
}

// The token endpoint: GigaChat's own unless ZENDRIK_GIGACHAT_OAUTH_URL (or
// its VITE_ twin) names another, which the proxy's token requests then reach.
TEST(OauthEndpoint, BuiltInUntilTheSettingNamesAnother) {
  const std::string setting(kOauthUrlSetting);
  // Kept unset for the whole test, since a twin set in the developer's environment could otherwise
  // supply the address where the built-in one is expected.
  test::ScopedEnv twin("VITE_" + setting, std::nullopt);
  {
    test::ScopedEnv unset(setting, std::nullopt);
    EXPECT_EQ(oauth_url(), "https://ngw.devices.sberbank.ru:9443/api/v2/oauth");
  }
  {
    // A setting of spaces alone counts as not set.
    test::ScopedEnv blank(setting, " ");
    EXPECT_EQ(oauth_url(), "https://ngw.devices.sberbank.ru:9443/api/v2/oauth");
  }

  test::LoopbackServer oauth(test::reply(200, {{"Content-Type", "application/json"}},
                                         R"({"access_token":"tok-local","expires_at":99})"));
  // The surrounding spaces and the trailing slash must both go, or the recorded target below would
  // not be "/own/oauth". The server has to exist first because its address holds the port.
  test::ScopedEnv own(setting, " " + oauth.url("/own/oauth") + "/ ");
  EXPECT_EQ(oauth_url(), oauth.url("/own/oauth"));
  auto client = http::Client::build({});
  ASSERT_TRUE(client.has_value());
  TokenCache tokens;
  auto token = access_token(tokens, *client, "key", "GIGACHAT_API_PERS", false);
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_EQ(*token, "tok-local");
  ASSERT_EQ(oauth.requests().size(), 1u);
  EXPECT_EQ(oauth.requests().at(0).method, "POST");
  EXPECT_EQ(oauth.requests().at(0).target, "/own/oauth");
}

}  // namespace
}  // namespace zendrik::giga_proxy
