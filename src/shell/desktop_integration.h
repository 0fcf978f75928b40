// The shell's desktop integration, free of GTK: the single instance, the
// window icons and bringing the main window back. The window host, the edit
// menu, the icons, the tray and the shortcuts are the Shell's own parts
// (Shell::install_desktop_integration, gtk_desktop_integration.cpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zendrik::single_instance {
class PrimaryInstance;
}

namespace zendrik::shell {

// Before GTK starts: becomes the primary instance (held in `primary`), or
// hands argv to the running one. Returns an exit status when this process
// should end now (0 after a hand-over, 1 when the running instance never
// answered).
std::optional<int> claim_single_instance(
    const std::vector<std::string>& argv,
    std::unique_ptr<single_instance::PrimaryInstance>& primary);

// Before the first window: the application's own icon becomes GTK's
// default, which every window without an icon list of its own shows.
void install_default_window_icon();

// Unminimises, shows and focuses "main"; each failure ignored. Any thread.
void show_main_window();

}  // namespace zendrik::shell
