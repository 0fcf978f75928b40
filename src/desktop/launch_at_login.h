// Launch at login: one freedesktop autostart entry, "Zendrik Desktop.desktop"
// in the user's autostart folder, that the desktop reads when the user logs
// in. Its presence is the enabled state, whoever wrote or removed it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zendrik::desktop {

// The name the entry carries and is named after.
inline constexpr std::string_view kLaunchAppName = "Zendrik Desktop";

// The user's configuration folder: $XDG_CONFIG_HOME when that variable is
// absolute, else <home>/.config.
std::filesystem::path config_dir();
// config_dir()/autostart, the folder desktops read.
std::filesystem::path autostart_dir();
std::filesystem::path autostart_entry_path();

// The entry's eight lines, joined by line feeds, without a final one. Exec
// is the program, one space, then the (no) arguments; a program path that
// the Desktop Entry rules would split or expand is quoted.
std::string autostart_entry(std::string_view program);

// The program the desktop should start at login: $APPIMAGE when the
// process runs from one, else the running executable.
std::filesystem::path launch_program();

// True exactly when the entry file exists.
bool launch_at_login_enabled();
// Creates what is missing of the configuration folder (its parents 0777,
// the folder itself 0700, before the umask; existing folders keep their
// modes) and of the autostart folder (0777 before the umask), then writes
// the entry (0666 before the umask). Errors are the system's texts.
[[nodiscard]] std::expected<void, std::string> enable_launch_at_login(std::string_view program);
// Removes the entry; succeeds when there is none.
[[nodiscard]] std::expected<void, std::string> disable_launch_at_login();

}  // namespace zendrik::desktop
