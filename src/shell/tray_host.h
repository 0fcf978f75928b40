// The shell's tray host: a StatusNotifierItem on the session bus, and a
// GtkStatusIcon (XEmbed) while no StatusNotifierWatcher hosts it or there
// is no bus at all. Neither a missing panel nor a missing bus is a failure.
#pragma once

#include <memory>

#include "desktop/tray_menu.h"
#include "lib/startup.h"

namespace zendrik::shell {

// A tray host with no icon yet. Main thread only.
std::unique_ptr<desktop::TrayHost> make_tray_host();

// Installs `host` for the tray commands; with `at_setup` the setup hook's
// tray step builds the icon at start-up.
void install_tray(AppCore& core, desktop::TrayHost& host, bool at_setup);

}  // namespace zendrik::shell
