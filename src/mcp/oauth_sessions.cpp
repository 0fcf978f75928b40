/*
 * Keeps the OAuth tokens of signed-in servers in memory and in the secure store, and decides when
 * they are renewed, kept or dropped. session_for and session_for_account find or build the shared
 * session in the map of OAuthState, and install_signed_in fills it after a sign-in, writing to the
 * store first. A session holds its record's lock through a whole refresh, which ends in keep, in
 * forget, or with the record left as it was. A save that failed is remembered in unsaved_ and
 * tried again by the next access_token call.
 */
#include "mcp/oauth_sessions.h"

#include "auth/auth_state.h"
#include "auth/secure_store.h"
#include "mcp/oauth_shared.h"

#include <fmt/format.h>

#include <utility>

namespace zendrik::mcp_oauth {

namespace {

// Looks its entry up anew on each call from the account and key it is given, so one store serves
// all accounts and holds no tokens itself. A failed lookup and a failed operation reach the caller
// in the same way.
class KeyringStore final : public SecretStore {
 public:
  explicit KeyringStore(std::shared_ptr<auth::AuthState> auth) : auth_(std::move(auth)) {}

  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read(
      std::string_view account, std::string_view key) override {
    // The key goes before the account here, the reverse of this method's own order. Both are
    // string views, so the compiler would not notice a swap.
    auto entry = auth::keyring_entry_for(auth_->secret_account, key, account);
    if (!entry) return std::unexpected(entry.error());
    return entry->read();
  }

  [[nodiscard]] std::expected<void, std::string> write(std::string_view account,
                                                       std::string_view key,
                                                       std::string_view text) override {
    auto entry = auth::keyring_entry_for(auth_->secret_account, key, account);
    if (!entry) return std::unexpected(entry.error());
    return entry->write(text);
  }

  [[nodiscard]] std::expected<void, std::string> remove(std::string_view account,
                                                        std::string_view key) override {
    auto entry = auth::keyring_entry_for(auth_->secret_account, key, account);
    if (!entry) return std::unexpected(entry.error());
    auto removed = entry->remove();
    if (!removed) return std::unexpected(removed.error());
    return {};
  }

 private:
  // Shared ownership keeps the account state alive for as long as a session still holds the store.
  std::shared_ptr<auth::AuthState> auth_;
};

bool rejected_grant(std::string_view error) {
  // Only the start of the text counts: "invalid_grant: expired" matches, the same word further in
  // does not. The callers delete the stored tokens on a match, so other failures must not be let
  // in here.
  return error.starts_with("invalid_grant");
}

// Returning the bare unexpected lets the same helper serve functions whose success types differ,
// such as a token, a session or void.
std::unexpected<std::string> poisoned() {
  return std::unexpected(std::string(kPoisonedText));
}
std::unexpected<std::string> sign_in_needed() {
  return std::unexpected(std::string(kSignInNeeded));
}

}  // namespace

std::shared_ptr<SecretStore> keyring_store(std::shared_ptr<auth::AuthState> auth) {
  return std::make_shared<KeyringStore>(std::move(auth));
}

[[nodiscard]] std::expected<std::optional<std::string>, std::string> store_get(
    SecretStore& store, std::string_view account, std::string_view key) {
  auto text = store.read(account, key);
  if (!text) return std::unexpected(text.error());
  // An entry with an empty text is reported just like a missing one, so callers have a single case
  // for having nothing stored.
  if (!*text || (*text)->empty()) return std::optional<std::string>();
  return std::move(*text);
}

[[nodiscard]] std::expected<void, std::string> store_set(SecretStore& store,
                                                         std::string_view account,
                                                         std::string_view key,
                                                         std::string_view text) {
  return store.write(account, key, text);
}

void store_delete(SecretStore& store, std::string_view account, std::string_view key) {
  (void)store.remove(account, key);
}

std::optional<StoredAuth> read_json(SecretStore& store, std::string_view account,
                                    std::string_view key) {
  auto text = store_get(store, account, key);
  // A store failure and a missing entry look the same from here on. session_for_account then
  // returns null and remembers nothing, so its next call reads the store again.
  if (!text || !*text) return std::nullopt;
  return stored_auth_from_text(**text);
}

[[nodiscard]] std::expected<void, std::string> write_json(SecretStore& store,
                                                          std::string_view account,
                                                          std::string_view key,
                                                          const StoredAuth& record) {
  return store_set(store, account, key, record_text(record));
}

[[nodiscard]] std::expected<void, std::string> write_json(SecretStore& store,
                                                          std::string_view account,
                                                          std::string_view key,
                                                          const Registration& client) {
  return store_set(store, account, key, record_text(client));
}

// ---- Sessions ---------------------------------------------------------------

OAuthSession::OAuthSession(std::string account, std::string key, std::shared_ptr<SecretStore> store,
                           SecondsClock clock, std::optional<StoredAuth> record)
    : account_(std::move(account)),
      key_(std::move(key)),
      store_(std::move(store)),
      clock_(std::move(clock)),
      record_(std::move(record)) {}

[[nodiscard]] std::expected<std::string, std::string> OAuthSession::access_token() {
  // Held until the function returns, the network refresh included. Requests that arrive meanwhile
  // wait and then find the renewed token, instead of spending the same refresh token a second
  // time.
  auto guard = record_.lock();
  if (!guard) return poisoned();
  Slot& slot = **guard;
  if (!slot) return sign_in_needed();
  // Comes before the expiry check, so that an unsaved record is retried on each call and not just
  // when a refresh is due.
  save_again(slot);
  // With an expiry of 1000 the token is still used as it is at 939 and is due from 940 on. A
  // record without an expiry is never due.
  const bool due = slot->expires_at && clock_() + 60 >= *slot->expires_at;
  // A token that is due but cannot be renewed is still sent. If the server refuses it,
  // after_unauthorized settles the matter.
  if (!due || !slot->refresh_token) return slot->access_token;
  auto renewed = refresh(*slot, clock_);
  if (renewed) return keep(slot, std::move(*renewed));
  if (rejected_grant(renewed.error())) return forget(slot);
  // The token may still be good for up to a minute: the server decides.
  return slot->access_token;
}

[[nodiscard]] std::expected<std::string, std::string> OAuthSession::after_unauthorized(
    std::string_view rejected) {
  auto guard = record_.lock();
  if (!guard) return poisoned();
  Slot& slot = **guard;
  if (!slot) return sign_in_needed();
  // Another request renewed the token while this one was refused.
  if (slot->access_token != rejected) return slot->access_token;
  // The server has just refused this token and nothing is left to renew it with, so keeping the
  // record would only repeat the refusal.
  if (!slot->refresh_token) return forget(slot);
  auto renewed = refresh(*slot, clock_);
  if (renewed) return keep(slot, std::move(*renewed));
  if (rejected_grant(renewed.error())) return forget(slot);
  // The record stays, so a later call can try the refresh again. The old token is not handed back
  // as in access_token, because it is the one that was refused.
  return std::unexpected(fmt::format("MCP OAuth: не удалось обновить токен — {}", renewed.error()));
}

std::optional<StoredAuth> OAuthSession::record() {
  return record_.with_or([](const Slot& slot) { return slot; }, Slot());
}

std::optional<std::string> OAuthSession::save_error() {
  auto guard = record_.lock();
  // A session without a record has nothing left to save, so it reports no error.
  if (!guard || !**guard) return std::nullopt;
  return unsaved_;
}

std::optional<StoredAuth> OAuthSession::take_record() {
  auto guard = record_.lock();
  if (!guard) return std::nullopt;
  // The failed save belonged to the record that leaves here. Only memory is cleared; the store's
  // entry is left to the caller.
  unsaved_.reset();
  return std::exchange(**guard, std::nullopt);
}

[[nodiscard]] std::expected<void, std::string> OAuthSession::install(StoredAuth record) {
  auto guard = record_.lock();
  if (!guard) return poisoned();
  **guard = std::move(record);
  // The new record is already in the store, so an earlier failure to save no longer applies.
  unsaved_.reset();
  return {};
}

[[nodiscard]] std::expected<std::string, std::string> OAuthSession::keep(Slot& slot,
                                                                         StoredAuth renewed) {
  // The server may already have retired the previous refresh token, so the
  // renewed record is used whether or not the store takes it: dropping it
  // would leave no way to renew short of a new sign-in. A store that refuses
  // twice in a row is tried again before each later request.
  auto written = write_json(*store_, account_, key_, renewed);
  // One immediate second try, so that a passing failure of the store does not show up in
  // save_error.
  if (!written) written = write_json(*store_, account_, key_, renewed);
  // Moved only after both writes, which still need the record. The token returned below is
  // therefore read from the slot.
  slot = std::move(renewed);
  if (written)
    unsaved_.reset();
  else
    unsaved_ = fmt::format(kSessionNotSaved, written.error());
  return slot->access_token;
}

void OAuthSession::save_again(const Slot& slot) {
  if (!unsaved_ || !slot) return;
  // A single try. A failure replaces the remembered text with the newest error and does not hold
  // up the request.
  auto written = write_json(*store_, account_, key_, *slot);
  if (written)
    unsaved_.reset();
  else
    unsaved_ = fmt::format(kSessionNotSaved, written.error());
}

[[nodiscard]] std::expected<std::string, std::string> OAuthSession::forget(Slot& slot) {
  // The emptied session stays in the map, where session_for_account answers null for it until a
  // new sign-in fills it. Connections that share the pointer then get the new tokens without being
  // rebuilt.
  unsaved_.reset();
  slot.reset();
  store_delete(*store_, account_, key_);
  return sign_in_needed();
}

// ---- The session map --------------------------------------------------------

OAuthState::OAuthState(std::shared_ptr<auth::AuthState> auth_state)
    : OAuthState(auth_state, keyring_store(auth_state), system_seconds) {}

OAuthState::OAuthState(std::shared_ptr<auth::AuthState> auth_state,
                       std::shared_ptr<SecretStore> secret_store, SecondsClock seconds)
    : auth(std::move(auth_state)), store(std::move(secret_store)), clock(std::move(seconds)) {}

std::optional<std::string> OAuthState::selected_account() const {
  return auth::remembered_secret_account(auth->secret_account);
}

[[nodiscard]] std::expected<SessionPtr, std::string> session_for(OAuthState& state,
                                                                 std::string_view server_url) {
  // Checked before the account, so a bad address is an error even when no account is selected.
  auto canonical = canonical_url(server_url);
  if (!canonical) return std::unexpected(canonical.error());
  auto account = state.selected_account();
  if (!account) return SessionPtr();
  return session_for_account(state, *canonical, *account);
}

[[nodiscard]] std::expected<SessionPtr, std::string> session_for_account(
    OAuthState& state, std::string_view server_url, std::string_view account) {
  auto canonical = canonical_url(server_url);
  if (!canonical) return std::unexpected(canonical.error());
  // Held across the store read and the insertion. Otherwise two callers could each build a session
  // for the same server, and their separate locks would not stop both from using one refresh
  // token.
  auto map = state.sessions.lock();
  if (!map) return poisoned();
  auto map_key = std::make_pair(std::string(account), token_key(*canonical));
  if (const auto found = (*map)->find(map_key); found != (*map)->end()) {
    // Takes the session's lock while the map is locked, which is the allowed order. It can wait
    // for a refresh under way in that session, and lookups of other servers wait with it.
    const bool has_record = found->second->record().has_value();
    return has_record ? found->second : SessionPtr();
  }
  auto record = read_json(*state.store, map_key.first, map_key.second);
  if (!record) return SessionPtr();
  // The session gets copies of the account and key, because the pair itself is moved into the map
  // afterwards.
  auto session = std::make_shared<OAuthSession>(map_key.first, map_key.second, state.store,
                                                state.clock, std::move(record));
  (*map)->emplace(std::move(map_key), session);
  return session;
}

[[nodiscard]] std::expected<SessionPtr, std::string> install_signed_in(OAuthState& state,
                                                                       std::string_view account,
                                                                       StoredAuth record) {
  auto key = token_key(record.server_url);
  // Written before the map is locked, so a slow store does not block other lookups and a failed
  // write leaves the sessions untouched.
  auto written = write_json(*state.store, account, key, record);
  if (!written) return std::unexpected(written.error());
  auto map = state.sessions.lock();
  if (!map) return poisoned();
  auto map_key = std::make_pair(std::string(account), std::move(key));
  // An existing session is filled in place rather than replaced, because connections may hold a
  // pointer to it. A second object would leave them with the old record.
  if (const auto found = (*map)->find(map_key); found != (*map)->end()) {
    auto installed = found->second->install(std::move(record));
    if (!installed) return std::unexpected(installed.error());
    return found->second;
  }
  auto session = std::make_shared<OAuthSession>(map_key.first, map_key.second, state.store,
                                                state.clock, std::move(record));
  (*map)->emplace(std::move(map_key), session);
  return session;
}

}  // namespace zendrik::mcp_oauth
