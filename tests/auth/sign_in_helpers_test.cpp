// The plain pieces of the browser sign-in and the session refresh: PKCE and
// random strings, the callback page, the refresh lock's order, the rules of
// the authorization request and the callback, and the refresh helpers.
#include "auth/auth_session.h"
#include "auth/auth_state.h"
#include "auth/callback_page.h"
#include "auth/form_encoding.h"
#include "auth/pkce.h"
#include "auth/refresh_lock.h"
#include "auth/sign_in_request.h"
#include "lib/json.h"
#include "test_paths.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace zendrik::auth {
namespace {

using boost::json::value;
using namespace std::chrono_literals;

// A text that does not parse is recorded as a failure and read on as null, so the test goes on to
// its other cases instead of dereferencing an empty result.
value json(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : value();
}

// Binary mode keeps line endings as stored, which the byte-for-byte page comparison depends on. A
// file that cannot be opened reads as an empty string, so it shows up as a failed comparison.
std::string read_fixture(const std::string& name) {
  std::ifstream in(test::source_dir() / "tests" / "auth" / "fixtures" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- PKCE and random strings -------------------------------------------------

TEST(Pkce, Rfc7636ExamplePair) {
  // The S256 rule hashes the verifier's characters as they stand, not the bytes they decode to,
  // and writes the SHA-256 digest as unpadded base64url. A fixed pair catches a mistake that the
  // fresh pairs below would share on both sides.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshPairsAreUnpaddedAndTheirOwn) {
  const PkcePair a = pkce_pair();
  const PkcePair b = pkce_pair();
  EXPECT_NE(a.verifier, b.verifier);
  for (const auto& pair : {a, b}) {
    // Unpadded base64url turns 32 bytes into 43 characters: ten groups of three give 40, and the
    // two bytes left over give 3. That is also the shortest verifier RFC 7636 allows.
    EXPECT_EQ(pair.verifier.size(), 43u);
    EXPECT_EQ(pair.challenge, pkce_challenge(pair.verifier));
    EXPECT_EQ(pair.challenge.size(), 43u);
  }
}

TEST(RandomStrings, LengthsAndAlphabet) {
  // Whole groups of three bytes give four characters each, so 12 makes 16 and 24 makes 32. The
  // 32-byte row is the one where padding would show, and zero bytes must give an empty string.
  for (auto [bytes, chars] : {std::pair{12u, 16u}, {24u, 32u}, {32u, 43u}, {0u, 0u}}) {
    // One string proves little about the alphabet: with "+" and "/" wrongly in use, 16 random
    // characters would still avoid both about 60% of the time. Fifty rounds make such a miss
    // negligible.
    for (int round = 0; round < 50; ++round) {
      const std::string text = base64_url_random(bytes);
      ASSERT_EQ(text.size(), chars) << bytes;
      EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
    }
  }
}

TEST(RandomStrings, EncodesTheRfc4648Vectors) {
  // The last row covers the two characters where the URL alphabet differs: bytes fb ff split into
  // the six-bit values 62, 63 and 60, written "-", "_" and "8". The rows before it run through
  // every remainder of the length divided by three, where padding would otherwise appear.
  for (auto [raw, encoded] : {std::pair{"", ""},
                              {"f", "Zg"},
                              {"fo", "Zm8"},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg"},
                              {"\xfb\xff", "-_8"}}) {
    EXPECT_EQ(encode_base64url_unpadded(raw), encoded) << raw;
  }
}

// ---- The callback page -------------------------------------------------------

TEST(CallbackPage, BothVariantsByteForByte) {
  // The whole page is pinned, markup and whitespace included, so any change to the template needs
  // the matching fixture changed with it.
  EXPECT_EQ(
      oauth_callback_page_html(true, "Можно вернуться в Zendrik Desktop. Это окно закроется само."),
      read_fixture("callback-success.html"));
  EXPECT_EQ(oauth_callback_page_html(false, "Страница не найдена."),
            read_fixture("callback-failure.html"));
}

// An ampersand is escaped even where it already begins an entity, so "&lt;" becomes "&amp;lt;" and
// the reader sees the message exactly as given. Replacing "&" after "<" would instead spoil the
// entities just written. The apostrophe stays as it is.
TEST(CallbackPage, EscapesTheMessage) {
  struct Case {
    std::string_view message, shown;
  } cases[] = {
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"&lt;b&gt;", "&amp;lt;b&amp;gt;"},
      {R"(<script>alert("x")</script>)", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
      {"it's", "it's"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_callback_message(c.message), c.shown) << c.message;
    const std::string page = oauth_callback_page_html(false, c.message);
    // The message must sit directly between the paragraph tags, which also shows that the page
    // builder does the escaping itself and callers pass plain text.
    EXPECT_NE(page.find("<p>" + std::string(c.shown) + "</p>"), std::string::npos) << c.message;
    // Only the page's own script element.
    EXPECT_EQ(page.find("<script>"), page.rfind("<script>")) << c.message;
  }
  EXPECT_NE(oauth_callback_page_html(true, "").find("<h1>Вход выполнен</h1>\n<p></p>"),
            std::string::npos);
}

// ---- The refresh lock --------------------------------------------------------

TEST(RefreshLock, FiveWaitersAreServedInArrivalOrder) {
  AuthState state;
  FifoMutex& lock = state.refresh_lock;
  std::vector<int> served;
  std::vector<std::thread> waiters;
  {
    // Holding the lock here forces all five threads to queue. The block has to end before the
    // joins, because no waiter can finish until this hold is released.
    RefreshLockHold hold(lock);
    for (int i = 0; i < 5; ++i) {
      // The index is captured by value because the loop changes it while the thread runs. The
      // vector and the lock are captured by reference, which holds because the threads are joined
      // before either goes away.
      waiters.emplace_back([&, i] {
        RefreshLockHold mine(lock);
        // The vector needs no guard of its own, since each push happens while the thread holds the
        // lock under test.
        served.push_back(i);
      });
      // The next waiter starts only once this one is queued.
      while (lock.waiting() < static_cast<std::size_t>(i + 1)) std::this_thread::yield();
    }
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(RefreshLock, IsReleasedWhenAnExceptionLeavesTheHolder) {
  AuthState state;
  // Unwinding destroys the hold before the exception reaches the macro, so the lock must be free
  // by the time the next statement runs.
  EXPECT_THROW(
      {
        RefreshLockHold hold(state.refresh_lock);
        throw std::runtime_error("inside");
      },
      std::runtime_error);
  // A successful try_lock takes the lock, so it is given back before the state is destroyed.
  EXPECT_TRUE(state.refresh_lock.try_lock());
  state.refresh_lock.unlock();
}

// ---- Redirects, the authorization URL and the wait -----------------------------

TEST(SignInRequest, RedirectKinds) {
  struct Case {
    std::string_view uri;
    RedirectKind kind;
  } cases[] = {
      {"http://127.0.0.1:0/auth/callback", RedirectKind::Loopback},
      {"http://localhost:8765/cb", RedirectKind::Loopback},
      {"zendrik-desktop://auth/callback", RedirectKind::DeepLink},
      {"zendrik-kavorent://x", RedirectKind::DeepLink},
      {"HTTP://127.0.0.1:0/auth/callback", RedirectKind::Unsupported},
      {"https://127.0.0.1/auth/callback", RedirectKind::Unsupported},
      {"zendrik-desktop:/auth/callback", RedirectKind::Unsupported},
      {"", RedirectKind::Unsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_redirect_uri(c.uri), c.kind) << c.uri;
  // Error texts start with a kind and a colon, here "config:", and other cases in this file expect
  // "system:", "denied:" and "auth:". The refused address is repeated in the message unchanged.
  EXPECT_EQ(unsupported_redirect_error("https://x/cb"),
            "config:Неподдерживаемый OAuth redirect для desktop app: https://x/cb. Используйте "
            "zendrik-desktop://auth/callback или http://127.0.0.1:0/auth/callback.");
}

TEST(SignInRequest, ConfiguredRedirectTakesTheFirstNonBlankString) {
  // A blank string and a number are both passed over, so the search reaches the top-level member.
  // Blankness is judged on the trimmed text, but the value comes back with its spaces.
  EXPECT_EQ(configured_redirect_uri(json(R"({"desktop":{"redirectUri":" "},"auth":{"redirectUri":5},
            "redirectUri":" zendrik-desktop://a "})")),
            " zendrik-desktop://a ");
  // The desktop section wins over the top-level member when both hold usable strings.
  EXPECT_EQ(configured_redirect_uri(json(R"({"desktop":{"redirectUri":"zendrik-kavorent://b"},
            "redirectUri":"x"})")),
            "zendrik-kavorent://b");
  EXPECT_EQ(configured_redirect_uri(json("null")), std::nullopt);
}

TEST(SignInRequest, AuthorizationPairsAfterAnExistingQuery) {
  ProviderConfig config{.client_id = "desk top",
                        .client_secret = std::nullopt,
                        .authorization_url = "https://id.example/oauth/authorize?tenant=a%20b",
                        .token_url = "",
                        .userinfo_url = "",
                        .scope = "openid profile email"};
  // The URL is an owned copy, so pairs can be appended without touching the configured string.
  auto url = boost::urls::url(*boost::urls::parse_absolute_uri(config.authorization_url));
  // The query already present keeps its own encoding, "a%20b", while appended values are
  // form-encoded with "+" for a space. The hint is sent untrimmed, so " ada " becomes "+ada+".
  append_form_pairs(url, authorization_pairs(config, "http://127.0.0.1:5/auth/callback", "S", "C",
                                             std::string(" ada ")));
  EXPECT_EQ(url.buffer(),
            "https://id.example/oauth/authorize?tenant=a%20b&response_type=code&client_id=desk+top"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fauth%2Fcallback&scope=openid+profile+email"
            "&state=S&code_challenge=C&code_challenge_method=S256&device_name=Zendrik+Desktop"
            "&login_hint=+ada+");
  // A missing hint and one of only whitespace are treated alike: the login_hint pair is left out
  // altogether, not sent empty, which leaves device_name last.
  for (std::optional<std::string> hint :
       {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
    const auto pairs = authorization_pairs(config, "r", "S", "C", hint);
    EXPECT_EQ(pairs.back().first, "device_name");
  }
}

TEST(SignInRequest, TokenFormSendsTheSecretOnlyWhenNotBlank) {
  ProviderConfig config{.client_id = "c",
                        .client_secret = " ",
                        .authorization_url = "",
                        .token_url = "",
                        .userinfo_url = "",
                        .scope = ""};
  // A client_secret of one space counts as none, so the form carries no such pair. The comparison
  // is on the serialized text and therefore fixes the order of the pairs too.
  EXPECT_EQ(form_serialize(token_request_pairs(config, "K", "zendrik-desktop://cb", "V")),
            "grant_type=authorization_code&code=K&client_id=c"
            "&redirect_uri=zendrik-desktop%3A%2F%2Fcb&code_verifier=V");
  // Trimming serves only the blank test: a secret with text in it goes out with its surrounding
  // spaces, as the last pair.
  config.client_secret = " s ";
  EXPECT_EQ(token_request_pairs(config, "K", "r", "V").back(),
            (std::pair<std::string, std::string>{"client_secret", " s "}));
}

TEST(SignInRequest, WaitLimitSettingOnlyShortens) {
  EXPECT_EQ(sign_in_wait_limit_from(std::nullopt), 300s);
  EXPECT_EQ(sign_in_wait_limit_from("2"), 2s);
  // Zero and negative values are not usable limits, 300 and above would not shorten the wait, and
  // "2s" shows that the whole text must be a number. All of them leave the default of 300 seconds.
  for (std::string_view ignored : {"0", "-5", "300", "100000", "2s", "soon", ""})
    EXPECT_EQ(sign_in_wait_limit_from(ignored), 300s) << ignored;
}

// State is checked first, then the error, then the code. An error without the right state is
// therefore reported as a mismatch, and an error with the right state wins even when a code is
// present. Of repeated parameters the last counts, so state=X&state=S passes, and "+" decodes to a
// space.
TEST(SignInRequest, CallbackChecksInOrder) {
  struct Case {
    std::string_view url;
    std::string expected;  // the code, or the error
  } cases[] = {
      {"http://127.0.0.1/auth/callback?code=K&state=S", "K"},
      {"zendrik-desktop://auth/callback?state=X&state=S&code=a+b", "a b"},
      {"http://127.0.0.1/auth/callback?error=access_denied",
       "system:OAuth callback state mismatch"},
      {"http://127.0.0.1/auth/callback?code=K&state=T", "system:OAuth callback state mismatch"},
      {"http://127.0.0.1/cb?state=S&error=access_denied&code=K", "denied:access_denied"},
      {"http://127.0.0.1/cb?state=S&error=x&error_description=No+way", "denied:No way"},
      {"http://127.0.0.1/cb?state=S", "system:OAuth callback не содержит code"},
  };
  for (const auto& c : cases) {
    // The result holds either the code or the error text, so one expected column serves both
    // outcomes.
    auto got = callback_code(c.url, "S");
    EXPECT_EQ(got ? *got : got.error(), c.expected) << c.url;
  }
  // Only the prefix is compared, which leaves the wording for an unparsable URL free to change.
  EXPECT_TRUE(callback_code("not a url", "S").error().starts_with("system:"));
}

// Acceptance turns on which members are present, not on their values: a null access_token passes,
// while a null error refuses the answer even beside a token. For the message, a string description
// is used even when empty, giving a bare "auth:", and one of another type gives the general text.
// With no description the error string itself is used.
TEST(SignInRequest, TokenAndUserInfoAnswers) {
  struct Case {
    std::string_view answer;
    std::string error;  // empty: accepted
  } tokens[] = {
      {R"({"access_token":"a","refresh_token":"r"})", ""},
      {R"({"access_token":null})", ""},
      {R"({"error":null,"access_token":"a"})", "auth:Не удалось получить OAuth token"},
      {R"({"error":"invalid_grant","error_description":""})", "auth:"},
      {R"({"error":"invalid_grant","error_description":7})",
       "auth:Не удалось получить OAuth token"},
      {R"({"error":"invalid_grant"})", "auth:invalid_grant"},
      {R"({"token":"a"})", "auth:Не удалось получить OAuth token"},
      {R"(["access_token"])", "auth:Не удалось получить OAuth token"},
  };
  for (const auto& c : tokens) {
    auto got = check_token_answer(json(c.answer));
    EXPECT_EQ(got ? std::string() : got.error(), c.error) << c.answer;
  }
  // The profile check looks for an error member, so an object with only a message passes, and a
  // null error is still refused.
  EXPECT_TRUE(check_userinfo_answer(json(R"({"message":"401"})")));
  EXPECT_EQ(check_userinfo_answer(json(R"({"error":null})")).error(),
            "auth:Не удалось получить профиль пользователя");
  EXPECT_EQ(check_userinfo_answer(json(R"({"error":"x","error_description":"Нет"})")).error(),
            "auth:Нет");
}

// ---- Refresh helpers ---------------------------------------------------------

TEST(RefreshHelpers, ResponseRefreshToken) {
  using auth_session::response_refresh_token;
  // Header names match in any letter case, the cookie name only as written. A later cookie
  // replaces an earlier one only if its value is acceptable: "first" gives way to the trimmed
  // "second", and "bad value" is skipped for its space. With no acceptable cookie the body token
  // is tried under the same rule.
  struct Case {
    std::string_view what;
    http::Headers headers;
    std::string_view body;
    std::optional<std::string> token;
  } cases[] = {
      {"cookie beats body",
       {{"Set-Cookie", "zendrik_refresh=cookie.1; Path=/; HttpOnly"}},
       R"({"refresh_token":"body.1"})",
       "cookie.1"},
      {"the last acceptable cookie wins",
       {{"set-cookie", "zendrik_refresh=first"},
        {"Set-Cookie", "other=x"},
        {"Set-Cookie", " zendrik_refresh=second ;Secure"},
        {"Set-Cookie", "zendrik_refresh=bad value"}},
       "{}",
       "second"},
      {"name in other letter case, blank in value",
       {{"Set-Cookie", "Zendrik_Refresh=a"}, {"Set-Cookie", "zendrik_refresh=a b"}},
       R"({"refresh_token":"body.2"})",
       "body.2"},
      {"non-visible byte", {{"Set-Cookie", "zendrik_refresh=\x01z"}}, "{}", std::nullopt},
      {"no equals", {{"Set-Cookie", "zendrik_refresh"}}, "{}", std::nullopt},
      {"empty value", {{"Set-Cookie", "zendrik_refresh=; Path=/"}}, "{}", std::nullopt},
      {"body token not acceptable", {}, R"({"refresh_token":"has space"})", std::nullopt},
      {"body token not a string", {}, R"({"refresh_token":5})", std::nullopt},
      {"other headers ignored", {{"X-Set-Cookie", "zendrik_refresh=x"}}, "[]", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(response_refresh_token(c.headers, json(c.body)), c.token) << c.what;
}

TEST(RefreshHelpers, RefreshRejected) {
  using auth_session::refresh_rejected;
  using auth_session::RefreshProtocol;
  // For OAuth the error must be exactly "invalid_grant". For email some phrases match inside a
  // longer text, as in "x: invalid refresh token format!", while "user not approved" must be the
  // whole text, so adding " yet" makes it false. Letter case counts, and neither protocol accepts
  // the other's wording.
  struct Case {
    RefreshProtocol protocol;
    std::string_view body;
    bool rejected;
  } cases[] = {
      {RefreshProtocol::OAuth, R"({"error":"invalid_grant"})", true},
      {RefreshProtocol::OAuth, R"({"error":"invalid_request"})", false},
      {RefreshProtocol::OAuth, R"({"error":"Invalid_grant"})", false},
      {RefreshProtocol::Email, R"({"error":"refresh token not found or expired"})", true},
      {RefreshProtocol::Email, R"({"error":"Refresh token not found or expired"})", false},
      {RefreshProtocol::Email, R"({"error":"x: invalid refresh token format!"})", true},
      {RefreshProtocol::Email, R"({"error":"refresh session unavailable; sign in again"})", true},
      {RefreshProtocol::Email, R"({"error":"refresh cookie отсутствует"})", true},
      {RefreshProtocol::Email, R"({"error":"user not approved"})", true},
      {RefreshProtocol::Email, R"({"error":"user not approved yet"})", false},
      {RefreshProtocol::Email, R"({"error":"not found"})", true},
      {RefreshProtocol::Email, R"({"error":"invalid_grant"})", false},
      {RefreshProtocol::Email, R"({"message":"user inactive"})", false},
      {RefreshProtocol::OAuth, "{}", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refresh_rejected(c.protocol, json(c.body)), c.rejected) << c.body;
}

TEST(RefreshHelpers, EmailAccessTokenCopiesSixMembersOnly) {
  using auth_session::email_access_token;
  // The refresh token and the user are dropped, and the copied members keep their type, null
  // included. Boost.JSON compares objects without regard to member order, so the order is checked
  // separately on serialized text.
  EXPECT_EQ(email_access_token(json(R"({"refresh_token":"r","token_type":"bearer","expires_in":60,
      "access_token":"a","user":{},"mfa_verified":null,"session_id":7,"expires_at":"x"})")),
            json(R"({"access_token":"a","session_id":7,"mfa_verified":null,"expires_at":"x",
                     "expires_in":60,"token_type":"bearer"})"));
  // An array holding the name as a string has no such member, and the result is an empty object,
  // not null.
  EXPECT_EQ(email_access_token(json(R"(["access_token"])")), json("{}"));
  // Members come out in the declared order.
  EXPECT_EQ(to_json(email_access_token(json(R"({"token_type":"t","access_token":"a"})"))),
            R"({"access_token":"a","token_type":"t"})");
}

}  // namespace
}  // namespace zendrik::auth
