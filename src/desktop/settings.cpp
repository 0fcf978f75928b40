#include "desktop/settings.h"

#include "desktop/keep_awake.h"
#include "desktop/launch_at_login.h"
#include "desktop/tray_menu.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace zendrik::desktop {
namespace {

std::unexpected<std::string> poisoned() {
  return std::unexpected(std::string(kPoisonedText));
}

}  // namespace

[[nodiscard]] std::expected<boost::json::object, std::string> desktop_settings(
    DesktopState& state) {
  const std::string logs = platform::lossy_utf8(platform::log_dir().native());
  const bool launch = launch_at_login_enabled();
  const auto menu_bar = state.menu_bar.with([](bool& shown) { return shown; });
  if (!menu_bar) return poisoned();
  // Whether the inhibitor's child still runs; a dead one is released. Takes
  // the keep-awake lock, after the menu-bar lock was released.
  const auto keep_awake = keep_awake_status(state);
  if (!keep_awake) return std::unexpected(keep_awake.error());

  boost::json::object settings;
  settings["keepAwake"] = *keep_awake;
  settings["launchAtLogin"] = launch;
  settings["logsPath"] = logs;
  settings["menuBar"] = *menu_bar;
  return settings;
}

[[nodiscard]] std::expected<bool, std::string> set_menu_bar(DesktopState& state, bool enabled) {
  if (!state.menu_bar.with([enabled](bool& shown) { shown = enabled; })) return poisoned();
  // The lock is released before the tray is touched.
  if (enabled) {
    if (auto built = setup_tray(); !built) return std::unexpected(built.error());
  } else {
    remove_tray();
  }
  return enabled;
}

[[nodiscard]] std::expected<bool, std::string> set_launch_at_login(bool enabled) {
  auto done =
      enabled ? enable_launch_at_login(launch_program().native()) : disable_launch_at_login();
  if (!done) return std::unexpected(done.error());
  return enabled;
}

}  // namespace zendrik::desktop
