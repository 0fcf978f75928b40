// The shared pieces of the MCP sign-in's requests: canonical server
// addresses, the address rule for secrets, the WWW-Authenticate reader, the
// text of OAuth error answers, the capped body reader and the client that
// follows no redirect.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mcp/oauth_shared.h"
#include "support/loopback_server.h"

namespace zendrik::mcp_oauth {
namespace {

// One row type for both address tables. The string in expected is compared with the returned
// address when ok is true and with the whole error text otherwise, so ok decides how it is read.
struct UrlCase {
  std::string input;
  std::string expected;  // the canonical address, or the error text
  bool ok;
};

// The canonical text matters beyond display: the sign-in tests derive the key of a token record
// from it, so two spellings that came out different here would be two records.
TEST(OAuthShared, CanonicalAddressesDropWhatDoesNotNameAnotherServer) {
  // The scheme's default port goes, so 443 is cut from https and 80 from http, while 8080 stays.
  // Letter case is folded in the scheme and host but not in the path. A bare host ends without a
  // slash, yet gains one before a query. A slash is cut even at the end of a query, so "?a=1/"
  // becomes "?a=1". The error repeats the input untrimmed, which is why the " " row ends in two
  // spaces.
  const UrlCase cases[] = {
      {"  https://Example.COM:443/mcp/  ", "https://example.com/mcp", true},
      {"\u00a0https://example.com/mcp\u3000\n", "https://example.com/mcp", true},
      {"https://example.com/mcp///#section/", "https://example.com/mcp", true},
      {"HTTPS://EXAMPLE.com", "https://example.com", true},
      {"http://example.com:80/", "http://example.com", true},
      {"http://example.com:8080/", "http://example.com:8080", true},
      {"https://example.com/MCP", "https://example.com/MCP", true},
      {"https://example.com?a=1", "https://example.com/?a=1", true},
      {"https://example.com/?a=1", "https://example.com/?a=1", true},
      {"https://example.com/mcp?a=1/", "https://example.com/mcp?a=1", true},
      {"https://example.com/mcp?b=2", "https://example.com/mcp?b=2", true},
      {"no scheme here", "MCP OAuth: неверный адрес no scheme here", false},
      {" ", "MCP OAuth: неверный адрес  ", false},
  };
  for (const auto& c : cases) {
    const auto result = canonical_url(c.input);
    // This has to be fatal: the next line dereferences the result or reads its error according to
    // ok, and either is undefined when the other state is held.
    ASSERT_EQ(result.has_value(), c.ok) << c.input;
    EXPECT_EQ(c.ok ? *result : result.error(), c.expected) << c.input;
  }
}

TEST(OAuthShared, SecretsGoOnlyOverHttpsOrToThisComputer) {
  const UrlCase cases[] = {
      {"https://auth.example.com/token", "https://auth.example.com/token", true},
      {"http://localhost:3000/cb", "http://localhost:3000/cb", true},
      {"http://LOCALHOST/", "http://localhost/", true},
      {"http://127.0.0.1:9/token", "http://127.0.0.1:9/token", true},
      {"http://[::1]:8080/", "http://[::1]:8080/", true},
      {"http://127.0.0.2:9/", "MCP OAuth: адрес http://127.0.0.2:9/ не использует HTTPS", false},
      {"http://localhost.example.com/",
       "MCP OAuth: адрес http://localhost.example.com/ не использует HTTPS", false},
      {"http://example.com/", "MCP OAuth: адрес http://example.com/ не использует HTTPS", false},
      {"ftp://localhost/", "MCP OAuth: адрес ftp://localhost/ не использует HTTPS", false},
      {"", "MCP OAuth: неверный адрес ", false},
      {"/token", "MCP OAuth: неверный адрес /token", false},
  };
  for (const auto& c : cases) {
    const auto result = secure_url(c.input);
    ASSERT_EQ(result.has_value(), c.ok) << c.input;
    EXPECT_EQ(c.ok ? std::string(result->buffer()) : result.error(), c.expected) << c.input;
  }
}

// Two kinds of nothing are kept apart: nullopt means there is no Bearer challenge, an empty map
// means there is one without usable parameters.
TEST(OAuthShared, BearerChallengeParametersAreRead) {
  struct Case {
    std::string value;
    std::optional<ChallengeParams> expected;
  };
  // Names are lower-cased, so "A=1, a=2" is one key and the later value wins. A value starts after
  // the first equals sign, so "tok=ab=c" gives "ab=c". Parameters of a neighbouring Basic
  // challenge are left out on either side. Inside quotes a comma is plain text and a backslash
  // escapes the next character; an unclosed quote runs to the end, and a final backslash with
  // nothing to escape is kept.
  const Case cases[] = {
      {R"(Bearer resource_metadata="https://a.example/.well-known/oauth-protected-resource", scope="read write")",
       ChallengeParams{
           {"resource_metadata", "https://a.example/.well-known/oauth-protected-resource"},
           {"scope", "read write"}}},
      {"bEaReR Realm=api", ChallengeParams{{"realm", "api"}}},
      {"Bearer", ChallengeParams{}},
      {"Bearer realm", ChallengeParams{}},
      {R"(Basic realm="x")", std::nullopt},
      {"xbearer a=b", std::nullopt},
      {"Bearerish a=b", std::nullopt},
      {"", std::nullopt},
      {R"(Basic realm="x", Bearer scope=s)", ChallengeParams{{"scope", "s"}}},
      {"Basic realm=x,Bearer scope=s", ChallengeParams{{"scope", "s"}}},
      {"Bearer a=1, Basic realm=x", ChallengeParams{{"a", "1"}}},
      {"Bearer a=1 b = 2", ChallengeParams{{"a", "1"}, {"b", "2"}}},
      {"Bearer A=1, a=2", ChallengeParams{{"a", "2"}}},
      {"Bearer x=", ChallengeParams{{"x", ""}}},
      {"Bearer tok=ab=c", ChallengeParams{{"tok", "ab=c"}}},
      {R"(Bearer q="a\"b\\c, d")", ChallengeParams{{"q", R"(a"b\c, d)"}}},
      {R"(Bearer q="open)", ChallengeParams{{"q", "open"}}},
      {R"(Bearer q="ends\)", ChallengeParams{{"q", R"(ends\)"}}},
      {"Bearer\u00a0scope=s\u2003realm=r", ChallengeParams{{"scope", "s"}, {"realm", "r"}}},
      {"\u00a0Bearer scope=s", ChallengeParams{{"scope", "s"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_www_authenticate(c.value), c.expected) << c.value;
}

TEST(OAuthShared, ErrorAnswersBecomeOneText) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string expected;
  };
  // The two halves fall back separately. A numeric error is not taken and becomes http_error while
  // its description "d" is still used; a missing description becomes the status, as in
  // "invalid_client: HTTP 401".
  const Case cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"expired"})", "invalid_grant: expired"},
      {401, R"({"error":"invalid_client"})", "invalid_client: HTTP 401"},
      {400, R"({"error":5,"error_description":"d"})", "http_error: d"},
      {500, "Internal Server Error", "http_error: HTTP 500"},
      {400, R"(["error"])", "http_error: HTTP 400"},
      {307, "", "http_error: HTTP 307"},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth_error(c.status, c.body), c.expected) << c.body;
}

// Failures to build the client or to send come back as their own text, so they cannot pass for a
// body or for kNotUtf8. The server lives until the body has been read.
std::expected<std::string, std::string> body_of(const std::string& payload) {
  test::LoopbackServer server(test::reply(200, {{"Content-Type", "text/plain"}}, payload));
  auto client = http();
  if (!client) return std::unexpected(client.error());
  http::Request request;
  request.url = server.url("/");
  auto response = client->send(request);
  if (!response) return std::unexpected(response.error().text);
  return read_body(*response);
}

TEST(OAuthShared, BodiesAreCutAtTheLimitAndMustBeUtf8) {
  // This length has to stay above kBodyLimit, or nothing is cut and the comparison below fails.
  const std::string long_ascii(300'000, 'a');
  auto cut = body_of(long_ascii);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(*cut, std::string(kBodyLimit, 'a'));

  auto whole = body_of("Привет");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, "Привет");

  // "é" is two bytes: the limit falls between them.
  const std::string split = std::string(kBodyLimit - 1, 'a') + "é" + "tail";
  // The cut comes before the UTF-8 check: the last byte kept is the first half of "é", so a text
  // that was valid as sent is refused.
  EXPECT_EQ(body_of(split), std::unexpected(std::string(kNotUtf8)));
  EXPECT_EQ(body_of("a\xff"), std::unexpected(std::string(kNotUtf8)));
}

// Following a 307 or 308 would repeat the POST with its secret at the new address. The second
// server is there to record such a request if one were made.
TEST(OAuthShared, RedirectsAreAnsweredNotFollowed) {
  for (int status : {301, 302, 307, 308}) {
    test::LoopbackServer target(test::reply(200, {}, "followed"));
    test::LoopbackServer server(test::redirect(status, target.url("/token")));
    auto client = http();
    ASSERT_TRUE(client) << client.error();
    http::Request request;
    request.method = "POST";
    request.url = server.url("/token");
    request.body = "secret=1";
    auto response = client->send(request);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status(), status);
    EXPECT_TRUE(target.requests().empty()) << status;
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("User-Agent"), user_agent());
  }
  EXPECT_TRUE(user_agent().starts_with("Zendrik-Desktop/0."));
}

}  // namespace
}  // namespace zendrik::mcp_oauth
