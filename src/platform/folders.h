// The user's folders as this program names them. Nothing here creates a
// folder except debug_log_path.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zendrik::platform {

// HOME when set and not empty, else "." (the working folder).
std::filesystem::path home_dir();

// The application data folder: XDG_DATA_HOME (absolute only) or
// home/.local/share, + "com.zendrik.desktop". Never fails.
std::filesystem::path app_data_dir();

// The shell's application data folder, which can be unavailable: absolute
// XDG_DATA_HOME, else a non-empty HOME, else the account's home from the
// password database, + ".local/share" + "com.zendrik.desktop".
std::optional<std::filesystem::path> shell_app_data_dir();

// The shell's application cache folder, which can be unavailable: absolute
// XDG_CACHE_HOME, else a non-empty HOME, else the account's home from the
// password database, + ".cache"; then + "com.zendrik.desktop".
std::optional<std::filesystem::path> shell_app_cache_dir();

// XDG_STATE_HOME (absolute only) or home/.local/state, + "zendrik-desktop".
std::filesystem::path state_dir();

// The local runtime's data root: home_dir() joined with ".kavorent". Pure path
// computation: it never fails and creates nothing.
std::filesystem::path runtime_data_dir();

// The application log folder: shell_app_data_dir() + "logs"; when that folder
// cannot be named (no home folder at all), runtime_data_dir() + "logs". Never
// fails; creates nothing. It depends only on the environment and the account,
// so callers without a window can ask for it too.
std::filesystem::path log_dir();

// The shell's application log folder: shell_app_data_dir() + "logs", or none
// when that folder cannot be named. Unlike log_dir() it never falls back to
// the runtime data root. Creates nothing.
std::optional<std::filesystem::path> shell_log_dir();

// state_dir() / file_name, after creating state_dir() (errors ignored).
std::filesystem::path debug_log_path(std::string_view file_name);

}  // namespace zendrik::platform
