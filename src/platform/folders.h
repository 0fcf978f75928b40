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

// XDG_STATE_HOME (absolute only) or home/.local/state, + "zendrik-desktop".
std::filesystem::path state_dir();

// state_dir() / file_name, after creating state_dir() (errors ignored).
std::filesystem::path debug_log_path(std::string_view file_name);

}  // namespace zendrik::platform
