// The desktop settings the interface shows and changes: the live state
// report, the tray icon switch (the "menu bar" of the settings screen) and
// launch at login. Keep-awake and the global shortcuts switch themselves
// (keep_awake.h, shortcuts); they only share DesktopState.
#pragma once

#include <expected>
#include <string>

#include <boost/json/object.hpp>

#include "desktop/desktop_state.h"

namespace zendrik::desktop {

// desktop_settings_get: {"keepAwake", "launchAtLogin", "logsPath",
// "menuBar"} in that order. A keep-awake inhibitor whose child has ended is
// released here and reads false; a failed launch-at-login query reads
// false; the log folder is named, not created.
[[nodiscard]] std::expected<boost::json::object, std::string> desktop_settings(DesktopState& state);

// desktop_menu_bar_set: stores the flag, then builds the tray (true) or
// removes it (false). Answers `enabled`.
[[nodiscard]] std::expected<bool, std::string> set_menu_bar(DesktopState& state, bool enabled);

// desktop_launch_at_login_set: writes or removes the autostart entry for
// the program the desktop should start. Answers `enabled`.
[[nodiscard]] std::expected<bool, std::string> set_launch_at_login(bool enabled);

}  // namespace zendrik::desktop
