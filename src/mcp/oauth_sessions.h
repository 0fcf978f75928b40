// The token sessions of signed-in HTTP MCP servers: one shared session per
// (account, server), each holding the server's stored tokens under its own
// lock, handing a valid access token to every request and renewing it with
// the refresh token.
//
// Sessions belong to the account that was selected when they were made, and
// every store call of a session names that account, so a change of the
// selected account never mixes two accounts' tokens: a connection keeps the
// session it started with, and a new start finds the new account's one.
//
// Store calls block on D-Bus and refreshes on the network (at most 20 s):
// call everything here from worker threads only, never the main thread.
//
// The HTTP transport uses:
//   auto& oauth = *states.get<mcp_oauth::OAuthState>();
//   auto session = mcp_oauth::session_for(oauth, url);     // at start
//   if (session && *session) keep it (an error or null: no OAuth)
//   auto token = (*session)->access_token();               // before every POST
//   auto retry = (*session)->after_unauthorized(token);    // after a 401, once
#pragma once

#include "lib/guarded.h"
#include "mcp/oauth_challenges.h"
#include "mcp/oauth_tokens.h"

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zendrik::auth {
struct AuthState;
}

namespace zendrik::mcp_oauth {

// Said when renewed tokens could not be written to the store: the session
// goes on with them in memory, and a sign-in is needed after a restart.
inline constexpr std::string_view kSessionNotSaved =
    "MCP OAuth: не удалось сохранить обновлённый токен — {}. Вход действует до закрытия "
    "приложения";

// Texts in the secure store, per account. The real one is the OS
// credential store; tests put a failing one in front of it.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The text, nothing when there is no entry, else the store's failure.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, std::string> read(
      std::string_view account, std::string_view key) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> write(std::string_view account,
                                                               std::string_view key,
                                                               std::string_view text) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> remove(std::string_view account,
                                                                std::string_view key) = 0;
};

// The OS credential store, each key scoped to the account named
// (keyring_entry_for of the accounts area).
std::shared_ptr<SecretStore> keyring_store(std::shared_ptr<auth::AuthState> auth);

// A non-empty stored text; nothing for an empty or missing entry.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> store_get(
    SecretStore& store, std::string_view account, std::string_view key);
[[nodiscard]] std::expected<void, std::string> store_set(SecretStore& store,
                                                         std::string_view account,
                                                         std::string_view key,
                                                         std::string_view text);
// Deletes the entry; every failure is ignored.
void store_delete(SecretStore& store, std::string_view account, std::string_view key);
// The record under the key, nothing when absent, unreadable or on a failure.
std::optional<StoredAuth> read_json(SecretStore& store, std::string_view account,
                                    std::string_view key);
[[nodiscard]] std::expected<void, std::string> write_json(SecretStore& store,
                                                          std::string_view account,
                                                          std::string_view key,
                                                          const StoredAuth& record);
[[nodiscard]] std::expected<void, std::string> write_json(SecretStore& store,
                                                          std::string_view account,
                                                          std::string_view key,
                                                          const Registration& client);

class OAuthSession {
 public:
  OAuthSession(std::string account, std::string key, std::shared_ptr<SecretStore> store,
               SecondsClock clock, std::optional<StoredAuth> record);

  const std::string& account() const { return account_; }
  const std::string& key() const { return key_; }

  // The access token to send. Refreshes first when the token expires within
  // 60 s and a refresh token exists; then a rejected grant forgets the
  // tokens (kSignInNeeded) and any other failure keeps the current token.
  // kSignInNeeded without tokens; the poisoned-lock text. Renewed tokens
  // the store refused are written again first (see save_error).
  [[nodiscard]] std::expected<std::string, std::string> access_token();

  // After a 401 to a request that carried `rejected` ("" for none): the
  // stored token when it differs (renewed meanwhile), else a refreshed one.
  // No refresh token or a rejected grant forgets the tokens
  // (kSignInNeeded); another failure gives "MCP OAuth: не удалось обновить
  // токен — {}".
  [[nodiscard]] std::expected<std::string, std::string> after_unauthorized(
      std::string_view rejected);

  // A copy of the record, for status and tests; nothing when forgotten.
  std::optional<StoredAuth> record();
  // Why the record in use is not the stored one (kSessionNotSaved with the
  // store's error); nothing while the store holds it.
  std::optional<std::string> save_error();
  // Takes the record out, leaving the session without one (sign-out);
  // nothing when there was none or the lock is poisoned.
  std::optional<StoredAuth> take_record();
  // Puts a new sign-in's record in (already written to the store).
  [[nodiscard]] std::expected<void, std::string> install(StoredAuth record);

 private:
  using Slot = std::optional<StoredAuth>;
  [[nodiscard]] std::expected<std::string, std::string> keep(Slot& slot, StoredAuth renewed);
  [[nodiscard]] std::expected<std::string, std::string> forget(Slot& slot);
  // Writes the record the store does not hold yet; the lock is held.
  void save_again(const Slot& slot);

  const std::string account_;
  const std::string key_;
  const std::shared_ptr<SecretStore> store_;
  const SecondsClock clock_;
  Guarded<Slot> record_;
  // Only touched under record_'s lock.
  std::optional<std::string> unsaved_;
};

using SessionPtr = std::shared_ptr<OAuthSession>;

// The process-wide sessions, in the state registry. Lock order: the map
// before a session's record, never the reverse.
struct OAuthState {
  static constexpr std::string_view kStateName = "McpOAuthState";

  explicit OAuthState(std::shared_ptr<auth::AuthState> auth);
  OAuthState(std::shared_ptr<auth::AuthState> auth, std::shared_ptr<SecretStore> store,
             SecondsClock clock);

  // The account selected now, if any.
  std::optional<std::string> selected_account() const;

  const std::shared_ptr<auth::AuthState> auth;
  const std::shared_ptr<SecretStore> store;
  const SecondsClock clock;
  // (account, token key) -> session.
  Guarded<std::map<std::pair<std::string, std::string>, SessionPtr>> sessions;
  // What the servers' refusals asked for, for their next sign-in.
  Challenges challenges;
};

// The session of the server for the selected account: the one in the map
// while it holds tokens, else one made from the stored record. Null when no
// account is selected, nothing is stored, or the session was forgotten.
// Errors: canonical_url's, the poisoned-lock text.
[[nodiscard]] std::expected<SessionPtr, std::string> session_for(OAuthState& state,
                                                                 std::string_view server_url);
// The same for a named account, whichever is selected.
[[nodiscard]] std::expected<SessionPtr, std::string> session_for_account(
    OAuthState& state, std::string_view server_url, std::string_view account);

// Stores a signed-in record for the account under its server's key and only
// then puts it into the session map (filling a forgotten session, so
// connections that hold it work again). The store's error leaves everything
// as it was.
[[nodiscard]] std::expected<SessionPtr, std::string> install_signed_in(OAuthState& state,
                                                                       std::string_view account,
                                                                       StoredAuth record);

}  // namespace zendrik::mcp_oauth
