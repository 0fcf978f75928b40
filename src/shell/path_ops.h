// The `plugin:path|*` operations: POSIX path text operations with the
// results of Node's path.posix, and the app's named folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::shell::path_ops {

std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
// Resolves right to left until a part is absolute, then against `cwd`.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
bool is_absolute(std::string_view path);
std::string dirname(std::string_view path);
std::string basename(std::string_view path, std::string_view ext = {});
std::string extname(std::string_view path);

// The folders `resolve_directory` knows, by the names the interface uses
// ("home", "appData", "appConfig", "appLog", "resource", "temp") or by their
// numbers in the shell's directory enumeration (21, 14, 13, 17, 11, 12).
enum class Folder { Home, AppData, AppConfig, AppLog, Resource, Temp };
std::optional<Folder> folder_named(std::string_view name);
std::optional<Folder> folder_numbered(long long number);

// Where each folder is, from the environment: HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME, TMPDIR, and the executable's folder for resources.
std::filesystem::path folder_path(Folder folder, const std::filesystem::path& executable_dir);

// The application's configuration folder: XDG_CONFIG_HOME (absolute only)
// or home/.config, + the identifier.
std::filesystem::path app_config_dir();

}  // namespace zendrik::shell::path_ops
