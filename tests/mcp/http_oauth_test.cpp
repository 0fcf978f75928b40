// HTTP starts against the OAuth stand-in (stand-ins/mcp-oauth) with the
// sign-in's sessions on a real Secret Service (gnome-keyring in the D-Bus
// session of tests/auth/keyring-session.sh): what every POST carries, the
// start's answer and digest with a stored sign-in, one refresh for fifty
// calls on a token about to expire, a 401 refreshed away, renewed tokens
// the store refuses, and the tokens of the selected account only.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>

#include "auth/auth_state.h"
#include "auth/keyring_fixture.h"
#include "auth/secure_store.h"
#include "flaky_store.h"
#include "lib/json.h"
#include "mcp/calls.h"
#include "mcp/http_start.h"
#include "mcp/http_transport.h"
#include "mcp/oauth_sessions.h"
#include "mcp/oauth_shared.h"
#include "mcp/oauth_status.h"
#include "mcp/state.h"
#include "oauth_stand_in.h"

namespace zendrik::mcp {
namespace {

namespace json = boost::json;
using mcp_oauth::StoredAuth;

class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string error = daemon_.start();
    ASSERT_EQ(error, "") << error;
  }
  void TearDown() override { daemon_.stop(); }

 private:
  zendrik::test::KeyringDaemon daemon_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

std::string header(const json::value& request, std::string_view name) {
  const auto* value = request.at("headers").as_object().if_contains(name);
  return value && value->is_string() ? std::string(value->get_string()) : "-";
}

class HttpSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    select("A");
    state_.oauth =
        std::make_shared<mcp_oauth::OAuthState>(auth_, store_, [this] { return now_.load(); });
  }
  void TearDown() override { shutdown_all(state_); }

  void select(std::optional<std::string> account) {
    ASSERT_TRUE(auth::secure_store_account(std::move(account), auth_));
  }
  std::string server() const { return stand_in_.url("/mcp"); }
  std::string key() const {
    return mcp_oauth::token_key(mcp_oauth::canonical_url(server()).value());
  }

  // Tokens minted by the stand-in (or the given access token), stored for
  // the account as a finished sign-in stores them, expiring in an hour.
  StoredAuth sign_in(const std::string& account, std::optional<std::string> access = {}) {
    auto minted = stand_in_.control(R"({"mint":{"clientId":"c1","expiresIn":3600}})");
    StoredAuth record{
        .server_url = mcp_oauth::canonical_url(server()).value(),
        .issuer = stand_in_.origin(),
        .resource = server(),
        .scope = "mcp:tools",
        .token_endpoint = stand_in_.url("/token"),
        .revocation_endpoint = std::nullopt,
        .client = {"c1", std::nullopt, "none", "http://127.0.0.1:1/callback"},
        .access_token = access.value_or(minted.at("access_token").as_string().c_str()),
        .refresh_token = std::string(minted.at("refresh_token").as_string()),
        .expires_at = now_ + 3600};
    EXPECT_TRUE(mcp_oauth::write_json(*keyring_, account, key(), record));
    return record;
  }

  std::expected<json::value, std::string> start(const std::string& id) {
    return mcp_start_http_server(state_, HttpStart{id, server(), std::nullopt, std::nullopt});
  }
  McpBinding started(const std::string& id) {
    auto answer = start(id);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? JsonType<McpBinding>::read(answer->at("_zendrikBinding")).value()
                  : McpBinding{};
  }
  std::expected<json::value, McpRequestError> echo(const std::string& id, const McpBinding& binding,
                                                   const std::string& operation) {
    return mcp_call_tool(state_, id, "echo", json::object{{"message", "привет"}},
                         McpRequestContext{{"A", "ws"}, "chat", "run", operation, binding, {}});
  }
  std::size_t refreshes() { return stand_in_.requests("/token").size(); }

  zendrik::test::McpOAuthStandIn stand_in_;
  std::shared_ptr<auth::AuthState> auth_ = std::make_shared<auth::AuthState>();
  std::shared_ptr<mcp_oauth::SecretStore> keyring_ = mcp_oauth::keyring_store(auth_);
  std::shared_ptr<test::FlakyStore> store_ = std::make_shared<test::FlakyStore>(keyring_);
  std::atomic<std::uint64_t> now_{1'900'000'000};
  McpState state_;
};

TEST_F(HttpSignIn, WithoutAuthorisationEveryPostAfterInitializeCarriesSessionAndVersion) {
  stand_in_.control(R"({"mode":"none"})");
  auto answer = start("plain");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->as_object().contains("_zendrikOAuth"));
  const auto binding = JsonType<McpBinding>::read(answer->at("_zendrikBinding")).value();
  ASSERT_TRUE(mcp_list_tools(state_, "plain", binding));
  ASSERT_TRUE(echo("plain", binding, "op1"));

  const auto posts = stand_in_.requests("/mcp");
  ASSERT_EQ(posts.size(), 4u);  // initialize, notification, list, call
  EXPECT_EQ(header(posts[0], "mcp-session-id"), "-");
  EXPECT_EQ(header(posts[0], "mcp-protocol-version"), "-");
  const std::string session = header(posts[1], "mcp-session-id");
  EXPECT_NE(session, "-");
  for (std::size_t i = 1; i < posts.size(); ++i) {
    EXPECT_EQ(header(posts[i], "mcp-session-id"), session) << i;
    EXPECT_EQ(header(posts[i], "mcp-protocol-version"), "2025-06-18") << i;
    EXPECT_EQ(header(posts[i], "authorization"), "-") << i;
  }
}

TEST_F(HttpSignIn, AStoredSignInIsUsedForEveryPostAndNamedInTheAnswerAndDigest) {
  stand_in_.control(R"({"mode":"oauth"})");
  const auto record = sign_in("A");
  auto answer = start("signed");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("_zendrikOAuth"), true);
  const auto binding = JsonType<McpBinding>::read(answer->at("_zendrikBinding")).value();
  EXPECT_EQ(binding.config_digest, config_digest(json::object{{"bearer", nullptr},
                                                              {"oauth", true},
                                                              {"timeoutMs", 120000},
                                                              {"transport", "http"},
                                                              {"url", server()}}));
  ASSERT_TRUE(echo("signed", binding, "op1"));
  for (const auto& post : stand_in_.requests("/mcp"))
    EXPECT_EQ(header(post, "authorization"), "Bearer " + record.access_token);
  EXPECT_EQ(refreshes(), 0u);
}

TEST_F(HttpSignIn, FiftyConcurrentCallsShareOneRefreshOnlyWhenTheTokenIsDue) {
  stand_in_.control(R"({"mode":"oauth"})");
  sign_in("A");
  // Seven connections to the server share its one session, so fifty calls
  // run at once without meeting the worker limit of a connection.
  std::vector<std::pair<std::string, McpBinding>> connections;
  for (int i = 0; i < 7; ++i) {
    const std::string id = fmt::format("w{}", i);
    connections.emplace_back(id, started(id));
  }
  auto fifty_calls = [&](const std::string& round) {
    std::vector<std::expected<json::value, McpRequestError>> answers(50, json::value());
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < answers.size(); ++i)
      callers.emplace_back([&, i] {
        const auto& [id, binding] = connections[i % connections.size()];
        answers[i] = echo(id, binding, fmt::format("{}-{}", round, i));
      });
    for (auto& caller : callers) caller.join();
    for (const auto& answer : answers)
      EXPECT_TRUE(answer) << (answer ? "" : answer.error().message());
  };
  const auto before = refreshes();
  now_ += 3600 - 61;  // 61 s left: no refresh yet
  fifty_calls("a");
  EXPECT_EQ(refreshes() - before, 0u);
  now_ += 31;  // 30 s left: one refresh for all
  fifty_calls("b");
  EXPECT_EQ(refreshes() - before, 1u);
}

TEST_F(HttpSignIn, A401IsRefreshedAwayOnceAndASecondOneAsksForSignIn) {
  stand_in_.control(R"({"mode":"oauth"})");
  // The stored access token is one the server never issued: the start's
  // first POST meets a 401, and the refreshed token carries it through.
  sign_in("A", "never-issued");
  const McpBinding binding = started("signed");
  EXPECT_EQ(refreshes(), 1u);
  const auto posts = stand_in_.requests("/mcp");
  ASSERT_GE(posts.size(), 2u);
  EXPECT_EQ(header(posts[0], "authorization"), "Bearer never-issued");
  EXPECT_NE(header(posts[1], "authorization"), "Bearer never-issued");

  // Now the server takes no token of ours at all.
  stand_in_.control(R"({"mode":"bearer","bearer":"someone else's"})");
  auto refused = echo("signed", binding, "op1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "mcp_request_failed");
  EXPECT_EQ(refused.error().message(), kSignInNeeded);
  EXPECT_EQ(refreshes(), 2u);
}

TEST_F(HttpSignIn, AConnectionWhoseRotatedTokensTheStoreRefusesGoesOnAndSaysSo) {
  // The server retires a refresh token when it is used.
  stand_in_.control(R"({"mode":"oauth","rotate":true})");
  const auto record = sign_in("A");
  store_->fail_writes = true;
  now_ += 3600 - 30;  // due: the start refreshes first
  const McpBinding binding = started("signed");
  EXPECT_EQ(refreshes(), 1u);
  const auto status = mcp_oauth::mcp_oauth_status(*state_.oauth, server());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->at("signedIn"), true);
  EXPECT_EQ(status->at("saveError").as_string(),
            fmt::format(mcp_oauth::kSessionNotSaved, test::kStoreFull));

  // Due again: the refresh token held in memory renews it, and every call
  // goes through with the token in use.
  ASSERT_TRUE(echo("signed", binding, "op1"));
  now_ += 3600;
  ASSERT_TRUE(echo("signed", binding, "op2"));
  EXPECT_EQ(refreshes(), 2u);
  const auto in_use = mcp_oauth::session_for(*state_.oauth, server()).value()->record();
  ASSERT_TRUE(in_use);
  EXPECT_NE(in_use->refresh_token, record.refresh_token);
  const auto posts = stand_in_.requests("/mcp");
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(header(posts.back(), "authorization"), "Bearer " + in_use->access_token);
  EXPECT_EQ(mcp_oauth::read_json(*keyring_, "A", key()), record) << "the store kept refusing";

  // A start after the store recovers saves the tokens in use.
  store_->fail_writes = false;
  const McpBinding again = started("signed");
  ASSERT_TRUE(echo("signed", again, "op3"));
  const auto saved = mcp_oauth::read_json(*keyring_, "A", key());
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->refresh_token, record.refresh_token);
  EXPECT_FALSE(
      mcp_oauth::mcp_oauth_status(*state_.oauth, server())->as_object().contains("saveError"));
  EXPECT_EQ(refreshes(), 2u);
}

TEST_F(HttpSignIn, OnlyTheSelectedAccountsTokensAreUsed) {
  stand_in_.control(R"({"mode":"oauth"})");
  const auto a = sign_in("A");
  const auto b = sign_in("B");
  select("B");
  auto answer = start("signed");
  ASSERT_TRUE(answer) << answer.error();
  for (const auto& post : stand_in_.requests("/mcp"))
    EXPECT_EQ(header(post, "authorization"), "Bearer " + b.access_token);

  select(std::nullopt);
  stand_in_.reset();
  stand_in_.control(R"({"mode":"oauth"})");
  auto without = start("other");
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), kSignInNeeded) << "the server's Bearer challenge, no token sent";
  for (const auto& post : stand_in_.requests("/mcp")) EXPECT_EQ(header(post, "authorization"), "-");
}

}  // namespace
}  // namespace zendrik::mcp
