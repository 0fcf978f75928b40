// The token sessions of signed-in MCP servers against a real Secret Service
// (gnome-keyring in the D-Bus session of tests/auth/keyring-session.sh) and
// the OAuth stand-in's token endpoint: one refresh for many callers, the
// answers to a 401, what a failed refresh or store write leaves behind, and
// accounts that never see each other's tokens.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth_state.h"
#include "auth/keyring_fixture.h"
#include "auth/secure_store.h"
#include "flaky_store.h"
#include "http/client.h"
#include "mcp/oauth_sessions.h"
#include "mcp/oauth_shared.h"
#include "oauth_stand_in.h"

namespace zendrik::mcp_oauth {
namespace {

namespace json = boost::json;

// Runs token sessions against a keyring daemon started once for the whole program, with a clock
// the tests can move and a store that can be told to refuse writes. sign_in puts minted tokens
// straight into the keyring, session() looks up the shared session for the selected account, and
// the tests then script the token endpoint and ask for tokens. Results are checked in three
// places: the returned token, the number of refresh requests and the stored record. The record
// must be stored before the session is looked up, because a session keeps its tokens in memory.
class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string error = daemon_.start();
    // A fatal failure in a global environment keeps GoogleTest from running the tests, so none of
    // them meets a missing keyring.
    ASSERT_EQ(error, "") << error;
  }
  void TearDown() override { daemon_.stop(); }

 private:
  test::KeyringDaemon daemon_;
};
// Registered during static initialization, before the tests start. GoogleTest takes ownership and
// deletes the object, so nothing here may do so.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

// Reads an entry with the separate secret-tool program, so the check does not depend on the store
// code under test. A missing entry gives an empty result; a failed spawn returns its error text,
// which then shows up in the comparison.
std::string secret_tool_lookup(const std::string& user) {
  platform::Command lookup("secret-tool");
  lookup.args({"lookup", "service", "Zendrik Desktop", "user", user});
  lookup.set_stdout(platform::Stdio::pipe).set_stderr(platform::Stdio::null);
  auto child = platform::spawn(lookup);
  if (!child) return "spawn failed: " + child.error();
  std::string out;
  char buffer[4096];
  for (;;) {
    // The output is read to its end before wait(); a child blocked on a full pipe would never
    // exit.
    const ssize_t n = ::read(child->stdout_pipe().get(), buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  child->wait();
  return out;
}

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override { select("A"); }

  // An empty account means that nobody is selected, the state after signing out.
  void select(std::optional<std::string> account) {
    ASSERT_TRUE(auth::secure_store_account(std::move(account), auth_));
  }

  std::string server() const { return stand_in_.url("/mcp"); }
  // Derived in the same way as the key of a session, so the tests read and write the very entry
  // that session_for uses.
  std::string key() const { return token_key(canonical_url(server()).value()); }

  // Tokens minted by the stand-in, stored for the account as a finished
  // sign-in stores them.
  StoredAuth sign_in(const std::string& account, std::optional<std::int64_t> expires_in_s,
                     bool with_refresh = true) {
    auto minted = stand_in_.control(R"({"mint":{"clientId":"c1","expiresIn":3600}})");
    StoredAuth record{.server_url = canonical_url(server()).value(),
                      .issuer = stand_in_.origin(),
                      .resource = server(),
                      .scope = "mcp:tools",
                      .token_endpoint = stand_in_.url("/token"),
                      .revocation_endpoint = std::nullopt,
                      .client = {"c1", std::nullopt, "none", "http://127.0.0.1:1/callback"},
                      .access_token = std::string(minted.at("access_token").as_string()),
                      .refresh_token = std::nullopt,
                      .expires_at = std::nullopt};
    if (with_refresh) record.refresh_token = std::string(minted.at("refresh_token").as_string());
    // Negative offsets describe an expired token. The unsigned addition wraps to the right value:
    // 1'900'000'000 and -10 give 1'899'999'990.
    if (expires_in_s) record.expires_at = static_cast<std::uint64_t>(now_ + *expires_in_s);
    // Written through keyring_ and not store_, so preparing a test does not pass through the store
    // that may refuse writes.
    EXPECT_TRUE(write_json(*keyring_, account, key(), record));
    return record;
  }

  // A null session means that there is no sign-in for the account and is a valid result; an error
  // fails the test.
  SessionPtr session() {
    auto found = session_for(*state_, server());
    EXPECT_TRUE(found) << found.error();
    return found.value_or(nullptr);
  }

  // Counts from the start of the test, so a test with several cases has to compare differences.
  std::size_t refreshes() { return stand_in_.requests("/token").size(); }
  // Reads from the keyring itself, past whatever the session holds in memory.
  std::optional<StoredAuth> stored(const std::string& account) {
    return read_json(*keyring_, account, key());
  }

  // True when the stand-in's MCP endpoint takes the token.
  bool accepted(const std::string& token) {
    auto client = http();
    http::Request request;
    request.method = "POST";
    request.url = server();
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "application/json, text/event-stream"},
                       {"Authorization", "Bearer " + token}};
    request.body =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
    auto response = client->send(request);
    return response && response->status() == 200;
  }

  // Members are initialized in the order declared, and each of the later ones uses those above it:
  // the keyring needs auth_, store_ wraps the keyring, and state_ takes both along with the clock.
  test::McpOAuthStandIn stand_in_;
  std::shared_ptr<auth::AuthState> auth_ = std::make_shared<auth::AuthState>();
  std::shared_ptr<SecretStore> keyring_ = keyring_store(auth_);
  std::shared_ptr<test::FlakyStore> store_ = std::make_shared<test::FlakyStore>(keyring_);
  // Atomic because the clock may be read from many caller threads at once.
  std::atomic<std::uint64_t> now_{1'900'000'000};
  std::shared_ptr<OAuthState> state_ =
      std::make_shared<OAuthState>(auth_, store_, [this] { return now_.load(); });
};

TEST_F(Sessions, ConcurrentCallersShareOneRefreshOnlyWhenTheTokenIsDue) {
  stand_in_.control(R"({"mode":"oauth"})");
  struct Case {
    std::int64_t expires_in;
    bool refreshed;
  };
  // A token is due with 60 seconds or less to live: 60 is refreshed, 61 is not, and an expired one
  // counts as due.
  for (const auto& c : {Case{30, true}, Case{61, false}, Case{60, true}, Case{-10, true}}) {
    SCOPED_TRACE(c.expires_in);
    // A new state forgets the session of the previous case, which would otherwise answer with its
    // tokens instead of the ones stored next.
    state_ = std::make_shared<OAuthState>(auth_, store_, [this] { return now_.load(); });
    const auto before = sign_in("A", c.expires_in);
    const auto requests_before = refreshes();
    // A slow answer keeps the refresh in flight while the others arrive.
    if (c.refreshed) stand_in_.control(R"({"token":[{"kind":"stall","ms":300}]})");

    // All slots exist before the threads start and each thread writes its own, so the results need
    // no lock.
    std::vector<std::expected<std::string, std::string>> tokens(50);
    std::vector<std::thread> callers;
    for (auto& slot : tokens)
      callers.emplace_back([&] {
        // Every thread looks up the session for itself, so the test also covers concurrent lookups
        // ending in one shared session.
        auto found = session_for(*state_, server());
        slot = found && *found ? (*found)->access_token() : std::unexpected(std::string("none"));
      });
    for (auto& caller : callers) caller.join();

    std::set<std::string> distinct;
    for (const auto& token : tokens) {
      ASSERT_TRUE(token) << token.error();
      distinct.insert(*token);
    }
    // One distinct token among 50 answers means that callers arriving during the refresh waited
    // for its result and did not get the old token.
    ASSERT_EQ(distinct.size(), 1u);
    const auto token = *distinct.begin();
    EXPECT_EQ(refreshes() - requests_before, c.refreshed ? 1u : 0u);
    EXPECT_EQ(token != before.access_token, c.refreshed);
    EXPECT_TRUE(accepted(token));
    ASSERT_TRUE(stored("A"));
    EXPECT_EQ(stored("A")->access_token, token);
    EXPECT_EQ(stored("A")->expires_at, c.refreshed ? now_ + 3600 : *before.expires_at);
  }
}

TEST_F(Sessions, AnUnauthorizedTokenIsRenewedOnceThenForgottenWhenTheGrantIsRejected) {
  const auto first = sign_in("A", 3600);
  auto held = session();
  ASSERT_TRUE(held);

  // The token has an hour left, so the refusal alone triggers this refresh and not the expiry.
  const auto renewed = held->after_unauthorized(first.access_token);
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_NE(*renewed, first.access_token);
  EXPECT_EQ(refreshes(), 1u);
  // Requests refused with the old token, or with none, get the renewed one
  // without another refresh.
  EXPECT_EQ(held->after_unauthorized(first.access_token), *renewed);
  EXPECT_EQ(held->after_unauthorized(""), *renewed);
  EXPECT_EQ(refreshes(), 1u);

  stand_in_.control(R"({"token":[{"kind":"server_error"}]})");
  // A server error says nothing about the grant, so the caller gets the failure while the tokens
  // stay stored for a later attempt.
  EXPECT_EQ(
      held->after_unauthorized(*renewed),
      std::unexpected(std::string("MCP OAuth: не удалось обновить токен — http_error: HTTP 500")));
  EXPECT_EQ(stored("A")->access_token, *renewed);

  stand_in_.control(R"({"token":[{"kind":"invalid_grant"}]})");
  // With invalid_grant the refresh token is finished: the record is deleted and both the held
  // session and a new lookup report that a sign-in is needed.
  EXPECT_EQ(held->after_unauthorized(*renewed), std::unexpected(std::string(kSignInNeeded)));
  EXPECT_EQ(stored("A"), std::nullopt);
  EXPECT_EQ(held->access_token(), std::unexpected(std::string(kSignInNeeded)));
  EXPECT_EQ(session(), nullptr);

  // A new sign-in fills the session the connection still holds.
  auto record = first;
  record.access_token = "after-sign-in";
  auto installed = install_signed_in(*state_, "A", record);
  ASSERT_TRUE(installed) << installed.error();
  // The same object is filled again and not replaced, so a connection holding it goes on without a
  // new lookup.
  EXPECT_EQ(*installed, held);
  EXPECT_EQ(held->access_token(), "after-sign-in");
  EXPECT_EQ(stored("A"), record);
}

TEST_F(Sessions, WithoutARefreshTokenA401ForgetsAtOnce) {
  const auto record = sign_in("A", -5, false);
  auto held = session();
  ASSERT_TRUE(held);
  // Due, but nothing to refresh with: the token is sent as it is.
  EXPECT_EQ(held->access_token(), record.access_token);
  // Without a refresh token there is no way to renew, so the refusal deletes the record without
  // asking the token endpoint.
  EXPECT_EQ(held->after_unauthorized(record.access_token),
            std::unexpected(std::string(kSignInNeeded)));
  EXPECT_EQ(refreshes(), 0u);
  EXPECT_EQ(stored("A"), std::nullopt);
}

TEST_F(Sessions, AFailedRefreshBeforeExpiryKeepsTheTokenAndARejectedOneDeletesIt) {
  // Twenty seconds left makes the token due but still valid, so a failed refresh can fall back to
  // it.
  const auto record = sign_in("A", 20);
  auto held = session();
  ASSERT_TRUE(held);
  stand_in_.control(R"({"token":[{"kind":"server_error"}]})");
  EXPECT_EQ(held->access_token(), record.access_token);
  EXPECT_EQ(stored("A"), record);

  // An answer without expires_in leaves a token that is never due again.
  stand_in_.control(R"({"token":[{"kind":"ok","expiresIn":null,"refresh":false}]})");
  const auto renewed = held->access_token();
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_NE(*renewed, record.access_token);
  EXPECT_EQ(stored("A")->expires_at, std::nullopt);
  // The answer brought no new refresh token, so the earlier one must survive the update.
  EXPECT_EQ(stored("A")->refresh_token, record.refresh_token);
  now_ += 1'000'000;
  EXPECT_EQ(held->access_token(), *renewed);
  // One failed and one successful request. The jump of a million seconds adds none, because a
  // token without an expiry is never due.
  EXPECT_EQ(refreshes(), 2u);

  const auto due = sign_in("A", 10);
  // sign_in changed the keyring behind the session's back; a new state is needed to load that
  // record.
  state_ = std::make_shared<OAuthState>(auth_, store_, [this] { return now_.load(); });
  held = session();
  stand_in_.control(R"({"token":[{"kind":"invalid_grant"}]})");
  // The token has ten seconds left, yet a rejected grant is final: it is not handed out the way it
  // is after a server error.
  EXPECT_EQ(held->access_token(), std::unexpected(std::string(kSignInNeeded)));
  EXPECT_EQ(stored("A"), std::nullopt);
  EXPECT_EQ(secret_tool_lookup("account:A:" + key()), "");
  (void)due;
}

TEST_F(Sessions, RenewedTokensTheStoreRefusesAreUsedFromMemoryAndWrittenOnceItTakesThem) {
  // Refresh tokens work once, as on servers that rotate them: the one in
  // the store is worthless after the first refresh.
  stand_in_.control(R"({"rotate":true})");
  const auto record = sign_in("A", 30);
  auto held = session();
  ASSERT_TRUE(held);
  store_->fail_writes = true;
  const auto renewed = held->access_token();
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_NE(*renewed, record.access_token);
  EXPECT_TRUE(accepted(*renewed));
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(store_->refused_writes, 2) << "written, then tried once more";
  // The store still has the old record, whose refresh token is already spent; the working one
  // exists in memory alone.
  EXPECT_EQ(stored("A"), record);
  const std::string unsaved = fmt::format(kSessionNotSaved, test::kStoreFull);
  EXPECT_EQ(held->save_error(), unsaved);
  EXPECT_NE(held->record()->refresh_token, record.refresh_token);

  // Due again: the refresh token held in memory renews it; the stored one
  // would have been refused.
  now_ += 3600;
  // The clock has moved by the full 3600 seconds of the renewed token, so this call has to refresh
  // again while writes still fail.
  const auto again = held->access_token();
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(*again, *renewed);
  EXPECT_TRUE(accepted(*again));
  EXPECT_EQ(refreshes(), 2u);
  EXPECT_EQ(held->save_error(), unsaved);

  // Once the store takes writes, the next request saves what is in use.
  store_->fail_writes = false;
  // The token is not due, so this call returns it unchanged and sends no refresh; what it does is
  // repeat the failed write.
  EXPECT_EQ(held->access_token(), *again);
  EXPECT_EQ(held->save_error(), std::nullopt);
  EXPECT_EQ(stored("A"), held->record());
  EXPECT_EQ(refreshes(), 2u);
}

TEST_F(Sessions, EachAccountUsesAndRewritesOnlyItsOwnTokens) {
  const auto of_a = sign_in("A", 30);
  const auto of_b = sign_in("B", 3600);
  const auto b_text = secret_tool_lookup("account:B:" + key());
  // Keeps B's entry as raw text, so that any later rewrite of it is noticed, even one with equal
  // meaning.
  ASSERT_EQ(b_text, record_text(of_b));

  select("B");
  auto b_session = session();
  ASSERT_TRUE(b_session);
  EXPECT_EQ(b_session->account(), "B");
  EXPECT_EQ(b_session->access_token(), of_b.access_token);

  select("A");
  auto a_session = session();
  ASSERT_TRUE(a_session);
  // Sessions are kept apart by account as well as by server; sharing one here would send A's token
  // for B.
  EXPECT_NE(a_session, b_session);
  EXPECT_EQ(a_session->account(), "A");

  // A's connection refreshes while B is selected: only A's entry changes.
  select("B");
  // A session stays bound to the account it was made for, so the selection at the time of the
  // refresh does not matter.
  const auto renewed = a_session->access_token();
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_NE(*renewed, of_a.access_token);
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(secret_tool_lookup("account:B:" + key()), b_text);
  EXPECT_EQ(stored("A")->access_token, *renewed);
  EXPECT_EQ(session(), b_session);
  // Naming the account finds A's session while B is selected, and it is the same object as before.
  EXPECT_EQ(session_for_account(*state_, server(), "A").value_or(nullptr), a_session);

  select(std::nullopt);
  // With no account selected the lookup succeeds with a null session; it is not an error.
  EXPECT_EQ(session(), nullptr);
}

TEST_F(Sessions, AddressesOfOneServerShareOneSession) {
  sign_in("A", 3600);
  auto held = session();
  ASSERT_TRUE(held);
  const auto base = server();
  for (const auto& same : {" " + base + "/ ", base + "#top", base + "///"})
    EXPECT_EQ(session_for(*state_, same).value_or(nullptr), held) << same;
  // The fallback is the held session, so the check passes for a successful lookup without a
  // session and fails for an error.
  EXPECT_EQ(session_for(*state_, base + "?other=1").value_or(held), nullptr);
  // An address that cannot be parsed is an error, unlike an unknown server, which gives a null
  // session.
  EXPECT_EQ(session_for(*state_, "not a url"),
            std::unexpected(std::string("MCP OAuth: неверный адрес not a url")));
}

}  // namespace
}  // namespace zendrik::mcp_oauth
