// Status and sign-out of signed-in MCP servers against a real Secret
// Service (the keyring environment of this executable) and the OAuth
// stand-in's revocation endpoint: what status reports without any request,
// the order of deletion and revocation, client authentication, failures
// that never keep the user signed in, and accounts kept apart.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "auth/auth_state.h"
#include "auth/secure_store.h"
#include "lib/json.h"
#include "mcp/oauth_sessions.h"
#include "mcp/oauth_shared.h"
#include "mcp/oauth_status.h"
#include "oauth_stand_in.h"
#include "platform/base64.h"
#include "support/test_time.h"

namespace zendrik::mcp_oauth {
namespace {

namespace json = boost::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// What `secret-tool lookup` prints for the entry of that user attribute.
std::string keyring_lookup(const std::string& user) {
  // Reads the entry through a separate program, so the checks do not depend on the store code
  // under test. A failed spawn returns a non-empty text, which makes a comparison with "" fail
  // instead of passing as a deleted entry.
  platform::Command lookup("secret-tool");
  lookup.args({"lookup", "service", "Zendrik Desktop", "user", user});
  lookup.set_stdout(platform::Stdio::pipe).set_stderr(platform::Stdio::null);
  auto child = platform::spawn(lookup);
  if (!child) return "spawn failed: " + child.error();
  std::string out;
  char buffer[4096];
  // Drains the pipe to its end before waiting; waiting first could block forever if the child
  // filled the pipe. Both end of file (0) and a read error (-1) end the loop.
  for (ssize_t n; (n = ::read(child->stdout_pipe().get(), buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  child->wait();
  return out;
}

// Gives each test its own server process, selected account and OAuth state over the real keyring.
// Tests write records straight into the store, call status or sign-out, then compare the keyring
// with the requests the server logged.
class SignedIn : public ::testing::Test {
 protected:
  void SetUp() override { select("A"); }

  void select(std::optional<std::string> account) {
    ASSERT_TRUE(auth::secure_store_account(std::move(account), auth_));
  }

  std::string server() const { return stand_in_.url("/mcp"); }
  // Built from the canonical address, as the record's server_url is, so differently typed forms of
  // one address can lead to the same entry.
  std::string key() const { return token_key(canonical_url(server()).value()); }

  // A complete record of a public client, which the cases then alter. Its expiry of 1,800,000,000
  // lies 100,000,000 seconds before the fixed clock of state_, so the access token counts as
  // expired.
  StoredAuth record() const {
    return StoredAuth{.server_url = canonical_url(server()).value(),
                      .issuer = stand_in_.origin(),
                      .resource = server(),
                      .scope = "mcp:tools",
                      .token_endpoint = stand_in_.url("/token"),
                      .revocation_endpoint = stand_in_.url("/revoke"),
                      .client = {"c1", std::nullopt, "none", "http://127.0.0.1:1/callback"},
                      .access_token = "access-1",
                      .refresh_token = "refresh-1",
                      .expires_at = 1'800'000'000};
  }
  void store(const std::string& account, const StoredAuth& stored) {
    ASSERT_TRUE(write_json(*keyring_, account, key(), stored));
  }
  std::optional<StoredAuth> stored(const std::string& account) {
    return read_json(*keyring_, account, key());
  }
  // The fallback 99 differs from the 0 that the tests expect, so a fallback cannot pass for an
  // empty map.
  std::size_t sessions() {
    return state_->sessions.with_or([](const auto& map) { return map.size(); }, std::size_t{99});
  }

  // Each revocation request: its form pairs, and its Authorization header.
  struct Revocation {
    // Keeps the pairs in the order sent, because the tests compare position as well as content.
    Pairs form;
    std::string authorization;
    bool has_accept;
  };
  std::vector<Revocation> revocations() {
    std::vector<Revocation> list;
    for (const auto& logged : stand_in_.requests("/revoke")) {
      Revocation one;
      for (const auto& pair : logged.at("form").as_array())
        one.form.emplace_back(pair.at(0).as_string(), pair.at(1).as_string());
      const auto& headers = logged.at("headers").as_object();
      // The log holds header names in lower case; a request without the header leaves
      // authorization empty.
      if (const auto* value = headers.if_contains("authorization"))
        one.authorization = value->as_string();
      one.has_accept = headers.contains("accept");
      list.push_back(std::move(one));
    }
    return list;
  }

  // Declaration order matters here: members are initialized top to bottom, keyring_ is made from
  // auth_, and state_ takes both.
  test::McpOAuthStandIn stand_in_;
  std::shared_ptr<auth::AuthState> auth_ = std::make_shared<auth::AuthState>();
  std::shared_ptr<SecretStore> keyring_ = keyring_store(auth_);
  std::shared_ptr<OAuthState> state_ =
      std::make_shared<OAuthState>(auth_, keyring_, [] { return std::uint64_t{1'900'000'000}; });
};

// Begins with nothing stored, where status must answer signedIn false without creating a session,
// and then checks stored records. The expected JSON is compared as text, so key order and explicit
// nulls count.
TEST_F(SignedIn, StatusReportsTheStoredRecordAndSendsNothing) {
  auto answer = mcp_oauth_status(*state_, server());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(to_json(*answer), R"({"signedIn":false})");
  EXPECT_EQ(sessions(), 0u);

  struct Case {
    std::string name;
    std::function<void(StoredAuth&)> change;
    std::string expected;
  };
  const auto issuer = stand_in_.origin();
  const std::vector<Case> cases = {
      {"expired, refreshable", [](StoredAuth&) {},
       fmt::format(
           R"({{"expiresAt":1800000000,"issuer":"{}","refreshable":true,"scope":"mcp:tools","signedIn":true}})",
           issuer)},
      {"no refresh token, scope or expiry",
       [](StoredAuth& r) {
         r.refresh_token.reset();
         r.scope.reset();
         r.expires_at.reset();
       },
       fmt::format(
           R"({{"expiresAt":null,"issuer":"{}","refreshable":false,"scope":null,"signedIn":true}})",
           issuer)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state per case starts with no session, so the answer has to come from the record just
    // stored and not from one loaded for the previous case.
    state_ =
        std::make_shared<OAuthState>(auth_, keyring_, [] { return std::uint64_t{1'900'000'000}; });
    auto changed = record();
    c.change(changed);
    store("A", changed);
    answer = mcp_oauth_status(*state_, server());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(to_json(*answer), c.expected);
    // Still the stored token: an expired one is not renewed by status.
    EXPECT_EQ(stored("A"), changed);
  }
  // Asks for the whole log without a path filter, so a request to any route, such as a token
  // refresh for the expired record, would fail the test.
  EXPECT_TRUE(stand_in_.requests().empty());
}

// Freezes the sign-out in the middle by holding the first revocation answer, which makes the order
// visible: local deletion first, then the refresh token, then the access token.
TEST_F(SignedIn, SignOutDeletesFirstThenRevokesTheRefreshTokenBeforeTheAccessToken) {
  const Registration registered{"c1", std::nullopt, "none", "http://127.0.0.1:1/callback"};
  ASSERT_TRUE(write_json(*keyring_, "A", client_key(stand_in_.origin()), registered));
  store("A", record());
  // Opens a session before signing out, so the test can see that an object still held by a caller
  // loses its token too.
  auto held = session_for(*state_, server()).value_or(nullptr);
  ASSERT_TRUE(held);
  stand_in_.control(R"({"routes":{"/revoke":{"status":200,"body":{},"hold":true}}})");

  // Runs on another thread because the call blocks on the held answer while this thread inspects
  // the state.
  auto signing_out =
      std::async(std::launch::async, [&] { return mcp_oauth_sign_out(*state_, server()); });
  // Waiting for the logged request proves that the sign-out has reached the network, so whatever
  // is gone at this point was deleted before any answer arrived.
  ASSERT_TRUE(test::eventually([&] { return stand_in_.requests("/revoke").size() == 1; }));
  // While the first revocation is still unanswered, nothing is left here.
  EXPECT_EQ(keyring_lookup("account:A:" + key()), "");
  EXPECT_EQ(held->access_token(), std::unexpected(std::string(kSignInNeeded)));
  EXPECT_EQ(sessions(), 0u);
  // Removes the held route for later requests and releases the waiting one. It has to come before
  // get(), which would otherwise wait on an answer that is still held.
  stand_in_.control(R"({"routes":{"/revoke":null},"release":true})");
  const auto done = signing_out.get();
  ASSERT_TRUE(done) << done.error();

  const auto sent = revocations();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(
      sent[0].form,
      (Pairs{{"token", "refresh-1"}, {"token_type_hint", "refresh_token"}, {"client_id", "c1"}}));
  EXPECT_EQ(
      sent[1].form,
      (Pairs{{"token", "access-1"}, {"token_type_hint", "access_token"}, {"client_id", "c1"}}));
  EXPECT_FALSE(sent[0].has_accept);
  // The client registration is stored under the issuer's key, apart from the tokens, and must
  // survive the sign-out. The outer check is for a lookup that worked, the inner one for an entry
  // that exists.
  auto kept = store_get(*keyring_, "A", client_key(stand_in_.origin()));
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(registration_from_text(**kept), registered);
  EXPECT_EQ(to_json(mcp_oauth_status(*state_, server()).value()), R"({"signedIn":false})");
}

TEST_F(SignedIn, SignOutRevokesWhatIsStoredWhateverTheEndpointAnswers) {
  // The Authorization value expected of a client_secret_basic client: id and secret joined by a
  // colon, then base64-encoded.
  const auto basic = "Basic " + platform::encode_base64("c1:s3cret");
  struct Case {
    std::string name;
    std::function<void(StoredAuth&)> change;
    std::string address;        // as the user typed it; empty: the server
    std::string revoke_answer;  // a fixed answer of /revoke, or empty
    // The token_type_hint values expected, in sending order; the length is also the number of
    // requests that must reach the server.
    std::vector<std::string> hints;
    std::string authorization;
    bool secret_in_form;
  };
  const auto base = server();
  // Each row changes one thing about the record, the typed address or the endpoint's answer. Hints
  // are empty where nothing can arrive: no endpoint stored, or one on a port outside this server.
  // After a 500 or a 307 on the first token, the second must still be sent.
  const std::vector<Case> cases = {
      {"only an access token",
       [](StoredAuth& r) { r.refresh_token.reset(); },
       "",
       "",
       {"access_token"},
       "",
       false},
      {"no revocation endpoint",
       [](StoredAuth& r) { r.revocation_endpoint.reset(); },
       "",
       "",
       {},
       "",
       false},
      {"white space and a slash",
       [](StoredAuth&) {},
       " " + base + "/ ",
       "",
       {"refresh_token", "access_token"},
       "",
       false},
      {"a fragment",
       [](StoredAuth&) {},
       base + "#top",
       "",
       {"refresh_token", "access_token"},
       "",
       false},
      {"basic client",
       [](StoredAuth& r) {
         r.client = {"c1", "s3cret", "client_secret_basic", ""};
       },
       "",
       "",
       {"refresh_token", "access_token"},
       basic,
       false},
      {"form client",
       [](StoredAuth& r) {
         r.client = {"c1", "s3cret", "client_secret_post", ""};
       },
       "",
       "",
       {"refresh_token", "access_token"},
       "",
       true},
      {"a 500",
       [](StoredAuth&) {},
       "",
       R"({"status":500,"body":"down"})",
       {"refresh_token", "access_token"},
       "",
       false},
      {"a 307",
       [](StoredAuth&) {},
       "",
       R"({"status":307,"headers":{"Location":"/elsewhere"}})",
       {"refresh_token", "access_token"},
       "",
       false},
      {"unreachable",
       [](StoredAuth& r) { r.revocation_endpoint = "http://127.0.0.1:1/revoke"; },
       "",
       "",
       {},
       "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the log, since otherwise the revocations of earlier rows would be counted in this
    // one.
    stand_in_.reset();
    // Stored by an earlier run: no session holds it yet.
    auto changed = record();
    c.change(changed);
    store("A", changed);
    // Doubled braces are literal in fmt. For the 500 row the text becomes
    // {"routes":{"/revoke":{"status":500,"body":"down"}}}.
    if (!c.revoke_answer.empty())
      stand_in_.control(fmt::format(R"({{"routes":{{"/revoke":{}}}}})", c.revoke_answer));

    const auto done = mcp_oauth_sign_out(*state_, c.address.empty() ? base : c.address);
    // Success is required in every row, even when revocation fails, and the local record must be
    // gone as well.
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(stored("A"), std::nullopt);
    const auto sent = revocations();
    ASSERT_EQ(sent.size(), c.hints.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      // Pair 1 is token_type_hint, after the token itself and before client_id.
      EXPECT_EQ(sent[i].form.at(1).second, c.hints[i]);
      EXPECT_EQ(sent[i].authorization, c.authorization);
      // The size is tested first because at(3) throws on a three-pair form. Only the
      // client_secret_post row has the fourth pair; the basic client sends its secret in the
      // header alone.
      const bool secret =
          sent[i].form.size() == 4 &&
          sent[i].form.at(3) == std::pair<std::string, std::string>("client_secret", "s3cret");
      EXPECT_EQ(secret, c.secret_in_form);
      EXPECT_EQ(sent[i].form.size(), c.secret_in_form ? 4u : 3u);
    }
    // The 307 row points here: following the redirect would repeat the POST, token included, at
    // another address.
    EXPECT_TRUE(stand_in_.requests("/elsewhere").empty());
  }
  // Never signed in: nothing to send.
  stand_in_.reset();
  // The last row's record is already deleted, so this call finds no tokens, succeeds and must
  // leave the log empty.
  EXPECT_TRUE(mcp_oauth_sign_out(*state_, base));
  EXPECT_TRUE(stand_in_.requests().empty());
  EXPECT_EQ(mcp_oauth_sign_out(*state_, "not a url"),
            std::unexpected(std::string("MCP OAuth: неверный адрес not a url")));
}

TEST_F(SignedIn, StatusAndSignOutSeeOnlyTheSelectedAccount) {
  // Both records share the same key and the same refresh token, so only the access token can show
  // in the log whose record was used.
  auto of_b = record();
  of_b.access_token = "access-b";
  store("A", record());
  store("B", of_b);
  // Takes the raw stored text before the sign-out, so that any rewrite of B's entry shows, not
  // just its deletion.
  const auto b_text = keyring_lookup("account:B:" + key());

  ASSERT_TRUE(mcp_oauth_sign_out(*state_, server()));
  EXPECT_EQ(stored("A"), std::nullopt);
  EXPECT_EQ(keyring_lookup("account:B:" + key()), b_text);
  for (const auto& sent : revocations()) EXPECT_NE(sent.form.at(0).second, "access-b");
  EXPECT_EQ(to_json(mcp_oauth_status(*state_, server()).value()), R"({"signedIn":false})");

  // Switches the account under the same state_ object: the signed-out answer just given for A must
  // not carry over to B.
  select("B");
  EXPECT_EQ(mcp_oauth_status(*state_, server()).value().at("signedIn"), json::value(true));
}

}  // namespace
}  // namespace zendrik::mcp_oauth
