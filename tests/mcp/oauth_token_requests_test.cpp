// Token requests as the authorization server receives them: the form pairs
// in order, the three ways a client authenticates, and every failure text,
// against the OAuth stand-in's request log.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "mcp/oauth_tokens.h"
#include "oauth_stand_in.h"
#include "platform/base64.h"
#include "support/loopback_server.h"

namespace zendrik::mcp_oauth {
namespace {

namespace json = boost::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

class TokenRequests : public ::testing::Test {
 protected:
  // A record of this stand-in whose refresh token the stand-in knows.
  StoredAuth record_for(Registration client) {
    // fmt turns each doubled brace into one, giving {"mint":{"clientId":"c1","expiresIn":60}} for
    // client c1. The id goes in unescaped, so it must hold no quote or backslash.
    auto minted = stand_in_.control(
        fmt::format(R"({{"mint":{{"clientId":"{}","expiresIn":60}}}})", client.client_id));
    // The id was read above, before client is moved from here. An expires_at of 0 can't be
    // mistaken for the expiry that a refresh computes.
    return StoredAuth{.server_url = stand_in_.url("/mcp"),
                      .issuer = stand_in_.origin(),
                      .resource = stand_in_.url("/mcp"),
                      .scope = "mcp:tools",
                      .token_endpoint = stand_in_.url("/token"),
                      .revocation_endpoint = std::nullopt,
                      .client = std::move(client),
                      .access_token = std::string(minted.at("access_token").as_string()),
                      .refresh_token = std::string(minted.at("refresh_token").as_string()),
                      .expires_at = 0};
  }

  // A vector of pairs keeps order and duplicates, so comparing two of them also checks the order
  // in which the fields were sent.
  Pairs form_of(const json::value& logged) {
    Pairs pairs;
    for (const auto& pair : logged.at("form").as_array())
      pairs.emplace_back(pair.at(0).as_string(), pair.at(1).as_string());
    return pairs;
  }

  test::McpOAuthStandIn stand_in_;
};

TEST_F(TokenRequests, ClientsAuthenticateByTheirMethod) {
  struct Case {
    Registration client;
    // False for public-client although it carries a secret: with method "none" that secret must
    // show up neither in a header nor in the form.
    bool registered_secret;
    std::optional<std::string> basic;  // the Authorization header expected
    bool secret_in_form;
  };
  // The space in post-client's secret has to survive form encoding. basic-public names the Basic
  // method but has no secret, so no Authorization header is expected.
  const Case cases[] = {
      {{"basic-client", "p@ss:word", "client_secret_basic", "http://127.0.0.1/cb"},
       true,
       "Basic " + platform::encode_base64("basic-client:p@ss:word"),
       false},
      {{"post-client", "p@ss word", "client_secret_post", "http://127.0.0.1/cb"},
       true,
       std::nullopt,
       true},
      {{"public-client", "unused", "none", "http://127.0.0.1/cb"}, false, std::nullopt, false},
      {{"basic-public", std::nullopt, "client_secret_basic", "http://127.0.0.1/cb"},
       false,
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client.client_id);
    stand_in_.reset();
    stand_in_.control(R"({"mode":"oauth"})");
    // Only cases that have a secret set this flag, which keeps the dereference of client_secret
    // valid.
    if (c.registered_secret)
      stand_in_.control(fmt::format(R"({{"client":{{"clientId":"{}","clientSecret":"{}"}}}})",
                                    c.client.client_id, *c.client.client_secret));
    const auto record = record_for(c.client);
    // The fixed clock makes the expiry exact: 5,000 plus the 3,600 seconds granted is 8,600, not
    // the 60 seconds of the minted token.
    const auto renewed = refresh(record, [] { return std::uint64_t{5'000}; });
    // gtest evaluates the streamed text only on failure, so error() is not touched when a value is
    // present.
    ASSERT_TRUE(renewed) << renewed.error();
    EXPECT_NE(renewed->access_token, record.access_token);
    EXPECT_EQ(renewed->expires_at, 5'000u + 3'600u);

    const auto log = stand_in_.requests("/token");
    ASSERT_EQ(log.size(), 1u);
    const auto& headers = log[0].at("headers").as_object();
    EXPECT_EQ(headers.at("accept").as_string(), "application/json");
    if (c.basic)
      EXPECT_EQ(headers.at("authorization").as_string(), *c.basic);
    else
      EXPECT_FALSE(headers.contains("authorization"));
    // client_id is expected in the form for every method, even when the Basic header already names
    // the client.
    Pairs expected = {{"grant_type", "refresh_token"},
                      {"refresh_token", *record.refresh_token},
                      {"resource", record.resource},
                      {"client_id", c.client.client_id}};
    if (c.secret_in_form) expected.emplace_back("client_secret", *c.client.client_secret);
    EXPECT_EQ(form_of(log[0]), expected);
  }
}

TEST_F(TokenRequests, FailuresBecomeTheirTexts) {
  const Registration client{"c1", std::nullopt, "none", "http://127.0.0.1/cb"};
  struct Case {
    std::string script;
    std::string expected;
  };
  // An OAuth error becomes "code: description", while the 500 and 307 answers become "http_error:
  // HTTP" and the status.
  const Case cases[] = {
      {R"([{"kind":"invalid_grant"}])", "invalid_grant: refresh token revoked"},
      {R"([{"kind":"invalid_client"}])", "invalid_client: client unknown"},
      {R"([{"kind":"server_error"}])", "http_error: HTTP 500"},
      {R"([{"kind":"redirect"}])", "http_error: HTTP 307"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    stand_in_.reset();
    const auto record = record_for(client);
    // Scripted after the mint, as {"token":[{"kind":"invalid_grant"}]} for the first case.
    stand_in_.control(R"({"token":)" + c.script + "}");
    EXPECT_EQ(refresh(record, system_seconds), std::unexpected(c.expected));
    EXPECT_EQ(stand_in_.requests("/token").size(), 1u);
    // A 307 asks the client to repeat the same POST elsewhere, which would hand the refresh token
    // to another address; an empty log there shows it was not followed.
    EXPECT_TRUE(stand_in_.requests("/token-moved").empty());
  }

  auto unknown = record_for(client);
  unknown.refresh_token = "never-issued";
  EXPECT_EQ(refresh(unknown, system_seconds),
            std::unexpected(std::string("invalid_grant: unknown refresh token")));
  // With no refresh token at all, the failure keeps the invalid_grant prefix but has its own text.
  unknown.refresh_token.reset();
  EXPECT_EQ(refresh(unknown, system_seconds),
            std::unexpected(std::string("invalid_grant: нет refresh token")));
}

TEST_F(TokenRequests, AnAuthorizationCodeIsRedeemedOnce) {
  const Registration client{"c1", std::nullopt, "none", "http://127.0.0.1:4711/callback"};
  // Plants a code bound to client c1, which the first token_request() below uses up.
  stand_in_.control(R"({"code":{"code":"code-1","clientId":"c1"}})");
  const FormPairs pairs = {{"grant_type", "authorization_code"},
                           {"code", "code-1"},
                           {"redirect_uri", client.redirect_uri},
                           {"code_verifier", "verifier"},
                           {"resource", stand_in_.url("/mcp")}};
  const auto answer = token_request(stand_in_.url("/token"), client, pairs);
  ASSERT_TRUE(answer) << answer.error();
  // Starting from an empty record shows which fields come from the answer alone: at time 100 the
  // expiry is 100 + 3,600 = 3,700.
  const auto record = apply_tokens(StoredAuth{}, *answer, 100);
  EXPECT_FALSE(record.access_token.empty());
  EXPECT_TRUE(record.refresh_token);
  EXPECT_EQ(record.expires_at, 3'700u);
  EXPECT_EQ(record.scope, "mcp:tools");
  // token_request() adds client_id itself, after the caller's pairs, so the expected form is the
  // input plus that one pair.
  auto expected = pairs;
  expected.emplace_back("client_id", "c1");
  EXPECT_EQ(form_of(stand_in_.requests("/token").at(0)), expected);
  // The same request again is refused because the code has been spent.
  EXPECT_EQ(token_request(stand_in_.url("/token"), client, pairs),
            std::unexpected(std::string("invalid_grant: unknown code")));
}

TEST(TokenRequestAnswers, RawAnswersAreCheckedBeforeTheyCount) {
  const Registration client{"c1", std::nullopt, "none", "http://127.0.0.1/cb"};
  struct Case {
    int status;
    std::string body;
    std::string expected;  // "" for success
  };
  // An "error" field wins over an access_token even with status 200, and without a description the
  // status stands in for it. An empty token counts as a missing one, and bytes that are not UTF-8
  // fail with a text that has no code in front.
  const Case cases[] = {
      {200, R"({"access_token":"fine","token_type":"Bearer"})", ""},
      {200, R"({"token_type":"Bearer"})", "invalid_response: нет access_token"},
      {200, R"({"access_token":""})", "invalid_response: нет access_token"},
      {200, "not json", "invalid_response: нет access_token"},
      {200, R"({"access_token":"x","error":"slow_down"})", "slow_down: HTTP 200"},
      {400, R"({"error":"invalid_scope","error_description":"no"})", "invalid_scope: no"},
      {200, "\xff\xfe", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    // Each case gets its own server, whose reply is fixed, so the grant type "x" sent below has no
    // effect on the answer.
    test::LoopbackServer server(
        test::reply(c.status, {{"Content-Type", "application/json"}}, c.body));
    const auto answer = token_request(server.url("/token"), client, {{"grant_type", "x"}});
    if (c.expected.empty())
      EXPECT_TRUE(answer) << c.body << ": " << answer.error();
    else
      EXPECT_EQ(answer, std::unexpected(c.expected)) << c.body;
  }

  std::string closed_url;
  {
    // The inner scope destroys the server while its URL lives on, leaving an address where nothing
    // listens any more.
    test::LoopbackServer gone(test::reply(200));
    closed_url = gone.url("/token");
  }
  const auto unreachable = token_request(closed_url, client, {});
  ASSERT_FALSE(unreachable);
  // Only the prefix is compared, since the rest of the text describes the connection failure
  // itself.
  EXPECT_TRUE(unreachable.error().starts_with("network: ")) << unreachable.error();
}

}  // namespace
}  // namespace zendrik::mcp_oauth
