/*
 * Maps the interface's keys to entries of the credential store and carries out its read, write and
 * delete commands on them. The scoped commands refuse reserved keys first, then remember the
 * caller's account, then build the entry key, falling back to the remembered account when the
 * caller's does not qualify. That account is the state they share, so one call can decide which
 * entry a later call without an account reaches. The legacy commands bypass this and address
 * entries by the bare key.
 */
#include "auth/secure_store.h"

#include "platform/text.h"

namespace zendrik::auth {

bool is_global_key(std::string_view key) {
  return key.starts_with("zendrik-id.") || key.starts_with("reziv-history-mcp:");
}

// Narrower than is_global_key: a "reziv-history-mcp:" key is global too, yet the interface may use
// it.
bool is_reserved_key(std::string_view key) {
  return key.starts_with("zendrik-id.");
}

std::optional<std::string> qualifying_account(std::optional<std::string_view> account) {
  if (!account) return std::nullopt;
  const std::string_view trimmed = platform::trim(*account);
  // The length is measured after trimming, so 256 bytes with spaces around them still qualify.
  if (trimmed.empty() || trimmed.size() > kMaxAccountBytes) return std::nullopt;
  // A colon would make entry keys ambiguous: account "a" with key "b:c" and account "a:b" with key
  // "c" would both give "account:a:b:c".
  if (trimmed.find(':') != std::string_view::npos) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> remembered_secret_account(RememberedAccount& remembered) {
  return remembered.with_or([](const std::optional<std::string>& a) { return a; },
                            std::optional<std::string>());
}

void remember_secret_account(RememberedAccount& remembered,
                             std::optional<std::string_view> account) {
  auto qualifying = qualifying_account(account);
  if (!qualifying) return;
  (void)remembered.with([&](std::optional<std::string>& current) {
    if (current != qualifying) current = std::move(qualifying);
  });
}

[[nodiscard]] std::expected<CredentialStore, std::string> raw_keyring_entry(std::string_view key) {
  // Making an entry of the Secret Service only names it; nothing can fail
  // before the entry is used.
  return CredentialStore(std::string(kSecretService), std::string(key));
}

std::optional<std::string> scoped_secret_key(RememberedAccount& remembered, std::string_view key,
                                             std::optional<std::string_view> account) {
  // Global keys return before any account is looked at, so they work with none remembered.
  // Otherwise key "theme" with account " u1 " becomes "account:u1:theme".
  if (is_global_key(key)) return std::string(key);
  auto scope = qualifying_account(account);
  if (!scope) scope = remembered_secret_account(remembered);
  if (!scope) return std::nullopt;
  return "account:" + *scope + ":" + std::string(key);
}

[[nodiscard]] std::expected<CredentialStore, std::string> keyring_entry_for(
    RememberedAccount& remembered, std::string_view key, std::optional<std::string_view> account) {
  // Tested before scoping, since a blank key would otherwise still produce an entry key such as
  // "account:u1:".
  if (platform::is_blank(key)) return std::unexpected(std::string(kSecretKeyRequired));
  auto entry_key = scoped_secret_key(remembered, key, account);
  if (!entry_key) return std::unexpected(std::string(kSignInForSecrets));
  return raw_keyring_entry(*entry_key);
}

// ---- Commands ---------------------------------------------------------------

namespace {

// The view borrows the optional's text, so it may be used only while that optional lives
// unchanged.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

[[nodiscard]] std::expected<bool, std::string> reserved() {
  return std::unexpected(std::string(kReservedKeyText));
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> secure_store_get(
    std::string key, std::optional<std::string> account, std::shared_ptr<AuthState> state) {
  // Stands before the account is remembered, so a refused call leaves the remembered account as it
  // was.
  if (is_reserved_key(key)) return std::unexpected(std::string(kReservedKeyText));
  RememberedAccount& remembered = state->secret_account;
  remember_secret_account(remembered, view(account));
  // With no account available a read answers an empty string instead of kSignInForSecrets, the
  // same answer as for an entry that does not exist.
  if (!scoped_secret_key(remembered, key, view(account))) return std::string();
  auto entry = keyring_entry_for(remembered, key, view(account));
  if (!entry) return std::unexpected(entry.error());
  auto secret = entry->read();
  if (!secret) return std::unexpected(secret.error());
  return secret->value_or("");
}

[[nodiscard]] std::expected<bool, std::string> secure_store_set(SecretPayload payload,
                                                                std::shared_ptr<AuthState> state) {
  if (payload.key && is_reserved_key(*payload.key)) return reserved();
  RememberedAccount& remembered = state->secret_account;
  remember_secret_account(remembered, view(payload.account));
  // Comes after remembering, so a payload without a key still updates the account before it is
  // refused.
  if (!payload.key) return std::unexpected(std::string(kSecretKeyRequired));
  auto entry = keyring_entry_for(remembered, *payload.key, view(payload.account));
  if (!entry) return std::unexpected(entry.error());
  // An empty value is treated as a removal, so this command does not store empty secrets. The
  // answer is true whatever the removal reports.
  if (!payload.value || payload.value->empty()) {
    (void)entry->remove();
    return true;
  }
  auto written = entry->write(*payload.value);
  if (!written) return std::unexpected(written.error());
  return true;
}

[[nodiscard]] std::expected<bool, std::string> secure_store_delete(
    std::string key, std::optional<std::string> account, std::shared_ptr<AuthState> state) {
  if (is_reserved_key(key)) return reserved();
  RememberedAccount& remembered = state->secret_account;
  remember_secret_account(remembered, view(account));
  // Where a write would fail, a delete with a blank key or no account succeeds, as there is no
  // entry to address.
  if (platform::is_blank(key)) return true;
  if (!scoped_secret_key(remembered, key, view(account))) return true;
  auto entry = keyring_entry_for(remembered, key, view(account));
  if (!entry) return std::unexpected(entry.error());
  (void)entry->remove();
  return true;
}

[[nodiscard]] std::expected<void, std::string> secure_store_account(
    std::optional<std::string> account, std::shared_ptr<AuthState> state) {
  // Unlike remember_secret_account, this assigns even when nothing qualifies, so an absent, blank
  // or malformed account clears the remembered one.
  auto qualifying = qualifying_account(view(account));
  (void)state->secret_account.with(
      [&](std::optional<std::string>& remembered) { remembered = std::move(qualifying); });
  return {};
}

[[nodiscard]] std::expected<std::vector<std::string>, std::string> secure_store_legacy_list(
    std::vector<std::string> keys) {
  std::vector<std::string> found;
  for (auto& key : keys) {
    // Global keys are skipped because their bare name is their current entry, not a leftover from
    // before scoping.
    if (platform::is_blank(key) || is_global_key(key)) continue;
    auto entry = raw_keyring_entry(key);
    if (!entry) continue;
    auto secret = entry->read();
    // Three conditions: the read succeeded, the entry exists, its text is not empty. A failed read
    // merely leaves the key out, and a key given twice can be listed twice.
    if (secret && *secret && !(*secret)->empty()) found.push_back(key);
  }
  return found;
}

[[nodiscard]] std::expected<std::uint64_t, std::string> secure_store_legacy_delete(
    std::vector<std::string> keys) {
  std::uint64_t deleted = 0;
  for (const auto& key : keys) {
    if (platform::is_blank(key) || is_global_key(key)) continue;
    auto entry = raw_keyring_entry(key);
    if (!entry) continue;
    auto removed = entry->remove();
    // Counts a removal only when it succeeded and reported true; a failure does not keep the
    // remaining keys from their turn.
    if (removed && *removed) ++deleted;
  }
  return deleted;
}

}  // namespace zendrik::auth
