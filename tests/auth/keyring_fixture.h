// A Secret Service of the test's own: gnome-keyring-daemon (secrets component
// only) on the session bus of the dbus-run-session that keyring-session.sh
// made, with its login keyring unlocked by a password written to its stdin.
// The keyring files live in $XDG_DATA_HOME/keyrings, which the wrapper made
// fresh, so a restart finds the same entries.
#pragma once

#include "platform/process.h"

#include <optional>
#include <string>

namespace zendrik::test {

class KeyringDaemon {
 public:
  KeyringDaemon() = default;
  ~KeyringDaemon() { stop(); }
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  // Starts the daemon and waits (bounded) until it owns
  // org.freedesktop.secrets. Empty on success, else why not.
  std::string start();
  // Stops it by its pid (its own process group) and waits until the name is
  // gone; drops libsecret's cached connection of this process.
  void stop();
  bool running() const { return child_.has_value(); }

 private:
  std::optional<platform::Child> child_;
};

// True when the session bus has an owner for the name.
bool bus_name_has_owner(const char* name);

}  // namespace zendrik::test
