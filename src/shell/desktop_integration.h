// The shell's desktop integration, free of GTK: the window host of the
// window commands, the edit menu, the window icons, the single instance and
// the deep links. The GTK halves live in gtk_window_host.cpp,
// gtk_edit_menu.cpp, gtk_dock_icon.cpp and gtk_single_instance.cpp.
#pragma once

#include <string>
#include <vector>

#include "lib/startup.h"

namespace zendrik::shell {

struct ShellOptions;

// Before GTK starts: becomes the primary instance, or hands argv to the
// running one. Returns an exit status when this process should end now (0
// after a hand-over, 1 when the running instance never answered).
std::optional<int> claim_single_instance(const std::vector<std::string>& argv);

// Once the main window exists: installs the window host, the menu and icon
// support, answers later launches, and fills the setup hook's dock-icon,
// deep-link and scheme steps.
void install_desktop_integration(AppCore& core, const ShellOptions& options);

// Before the first window: the application's own icon becomes GTK's
// default, which every window without an icon list of its own shows.
void install_default_window_icon();

// The exit path: stop answering later launches (they then wait for the
// lock), and at the very end release the lock and the socket.
void stop_answering_launches();
void release_single_instance();

// Unminimises, shows and focuses "main"; each failure ignored. Any thread.
void show_main_window();

}  // namespace zendrik::shell
