// How secrets are addressed in the credential store, and the interface's
// secure-store commands.
//
// Every entry has the service "Zendrik Desktop". Keys beginning with
// "zendrik-id." or "reziv-history-mcp:" are global (the entry's user name is
// the key); every other key is scoped to an account: "account:{account}:{key}".
// The account is the one the caller names when it qualifies, else the
// remembered one (SECRET_ACCOUNT, kept in AuthState): set by the commands,
// never written to disk.
#pragma once

#include "auth/auth_state.h"
#include "auth/credential_store.h"
#include "lib/command_types.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::auth {

inline constexpr std::string_view kSecretService = "Zendrik Desktop";
inline constexpr std::string_view kSecretKeyRequired = "Secret key is required";
inline constexpr std::string_view kSignInForSecrets =
    "Войдите в аккаунт Zendrik — ключи хранятся у аккаунта";
// The desktop session's own keys ("zendrik-id.…", the refresh credential) are
// kept out of the interface's reach.
inline constexpr std::string_view kReservedKeyText =
    "Secret key is reserved for the desktop session";
inline constexpr std::size_t kMaxAccountBytes = 256;

// "zendrik-id." or "reziv-history-mcp:" at the very start (no trimming).
bool is_global_key(std::string_view key);
// Keys the interface may not name: those beginning with "zendrik-id.".
bool is_reserved_key(std::string_view key);

// The trimmed account when it is 1 to 256 UTF-8 bytes after trimming and
// holds no ":"; else nothing.
std::optional<std::string> qualifying_account(std::optional<std::string_view> account);

// The entry of the service with the key as user name, unscoped, untrimmed.
[[nodiscard]] std::expected<CredentialStore, std::string> raw_keyring_entry(std::string_view key);

// The entry key: the key when global; else "account:" + scope + ":" + key
// with the given account when it qualifies, else the remembered one;
// nothing when neither is available.
std::optional<std::string> scoped_secret_key(RememberedAccount& remembered, std::string_view key,
                                             std::optional<std::string_view> account);

// The entry that holds the key's secret. Errors: kSecretKeyRequired for a
// blank key, kSignInForSecrets for a scoped key with no account available.
[[nodiscard]] std::expected<CredentialStore, std::string> keyring_entry_for(
    RememberedAccount& remembered, std::string_view key,
    std::optional<std::string_view> account = std::nullopt);

// A qualifying account becomes the remembered one; anything else changes
// nothing.
void remember_secret_account(RememberedAccount& remembered,
                             std::optional<std::string_view> account);

// The remembered account (for tests and diagnostics).
std::optional<std::string> remembered_secret_account(RememberedAccount& remembered);

// ---- Commands ---------------------------------------------------------------

struct SecretPayload {
  static constexpr std::string_view kRecordName = "SecretPayload";
  std::optional<std::string> key;
  std::optional<std::string> value;
  std::optional<std::string> account;
  static constexpr auto record_fields() {
    return std::tuple{field("key", &SecretPayload::key), field("value", &SecretPayload::value),
                      field("account", &SecretPayload::account)};
  }
};

// The commands that scope keys remember the caller's account in the state.
[[nodiscard]] std::expected<std::string, std::string> secure_store_get(
    std::string key, std::optional<std::string> account, std::shared_ptr<AuthState> state);
[[nodiscard]] std::expected<bool, std::string> secure_store_set(SecretPayload payload,
                                                                std::shared_ptr<AuthState> state);
[[nodiscard]] std::expected<bool, std::string> secure_store_delete(
    std::string key, std::optional<std::string> account, std::shared_ptr<AuthState> state);
[[nodiscard]] std::expected<void, std::string> secure_store_account(
    std::optional<std::string> account, std::shared_ptr<AuthState> state);
[[nodiscard]] std::expected<std::vector<std::string>, std::string> secure_store_legacy_list(
    std::vector<std::string> keys);
[[nodiscard]] std::expected<std::uint64_t, std::string> secure_store_legacy_delete(
    std::vector<std::string> keys);

}  // namespace zendrik::auth
