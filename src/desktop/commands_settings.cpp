#include "desktop/desktop_state.h"
#include "desktop/settings.h"
#include "desktop/settings_commands.h"
#include "desktop/tray_menu.h"

namespace zendrik::desktop {

void register_settings_commands(CommandTable& table) {
  table.sync(
      "desktop_settings_get",
      [](AppHandle&, std::shared_ptr<DesktopState> state)
          -> std::expected<boost::json::object, std::string> { return desktop_settings(*state); });
  table.sync("desktop_menu_bar_set",
             [](AppHandle&, bool enabled, std::shared_ptr<DesktopState> state)
                 -> std::expected<bool, std::string> { return set_menu_bar(*state, enabled); });
  table.sync("desktop_launch_at_login_set",
             [](AppHandle&, bool enabled) -> std::expected<bool, std::string> {
               return set_launch_at_login(enabled);
             });
  table.sync("tray_update", [](AppHandle&, TrayState state) -> std::expected<void, std::string> {
    return tray_update(state);
  });
}

}  // namespace zendrik::desktop
