// The OS credential store: the desktop's Secret Service (gnome-keyring,
// KWallet's bridge, KeePassXC ...) over libsecret, so entries survive
// restarts and reboots in the user's login keyring.
//
// An entry is addressed by (service, user name): an item with the string
// attributes "service" and "user" (plus libsecret's "xdg:schema", which the
// search does not require, so items written by secret-tool with the same two
// attributes are found too), labelled "{service}: {user}", created in the
// default collection. It holds one UTF-8 text.
//
// Every call blocks on D-Bus (and, on a desktop, on an unlock prompt when the
// keyring is locked): call it only from the blocking pool. Nothing connects
// before the first call, so a missing Secret Service never stops start-up.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::auth {

// Failure texts, as they reach the interface ({} the GLib message).
inline constexpr std::string_view kNoEntryText = "No matching entry found in secure storage";
inline constexpr std::string_view kNotUtf8Text = "Data is not UTF-8 encoded";
//   "Couldn't access platform secure storage: {}"  bus, service or collection unreachable, locked
//   "Entry is matched by {} credentials: {}"       several items carry the two attributes
//   "Platform secure storage failure: {}"          anything else

class CredentialStore {
 public:
  CredentialStore(std::string service, std::string user)
      : service_(std::move(service)), user_(std::move(user)) {}

  const std::string& service() const { return service_; }
  const std::string& user() const { return user_; }

  // The secret; nothing when there is no entry; else the failure text.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read() const;
  // Writes the secret, replacing the entry's earlier one.
  [[nodiscard]] std::expected<void, std::string> write(std::string_view secret) const;
  // True when an entry was deleted, false when there was none.
  [[nodiscard]] std::expected<bool, std::string> remove() const;

 private:
  std::string service_;
  std::string user_;
};

}  // namespace zendrik::auth
