// The commands of the desktop settings and the tray: desktop_settings_get,
// desktop_menu_bar_set, desktop_launch_at_login_set and tray_update.
#pragma once

#include "lib/command_table.h"

namespace zendrik::desktop {

void register_settings_commands(CommandTable& table);

}  // namespace zendrik::desktop
