#include "desktop/launch_at_login.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "single_instance/desktop_entry.h"

namespace zendrik::desktop {
namespace fs = std::filesystem;

namespace {

std::string system_text(int error) {
  return std::system_category().message(error);
}

// Creates each missing level of `dir` from the root down: the levels above
// it with 0777 and `dir` itself with `mode` (both before the umask). A level
// that exists, whatever it is, is left as it is; the next mkdir reports it
// when it is no folder.
[[nodiscard]] std::expected<void, std::string> make_levels(const fs::path& dir, mode_t mode) {
  fs::path level;
  std::vector<fs::path> levels;
  for (const auto& part : dir) {
    if (part.empty()) continue;
    level /= part;
    levels.push_back(level);
  }
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const mode_t level_mode = i + 1 == levels.size() ? mode : 0777;
    if (::mkdir(levels[i].c_str(), level_mode) != 0 && errno != EEXIST)
      return std::unexpected(system_text(errno));
  }
  return {};
}

}  // namespace

fs::path config_dir() {
  const fs::path config = platform::env_raw("XDG_CONFIG_HOME").value_or("");
  if (config.is_absolute()) return config;
  return platform::home_dir() / ".config";
}

fs::path autostart_dir() {
  return config_dir() / "autostart";
}

fs::path autostart_entry_path() {
  return autostart_dir() / fmt::format("{}.desktop", kLaunchAppName);
}

std::string autostart_entry(std::string_view program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={0}\n"
      "Comment={0}startup script\n"
      "Exec={1} \n"
      "StartupNotify=false\n"
      "Terminal=false",
      kLaunchAppName, single_instance::exec_quoted(program));
}

fs::path launch_program() {
  if (auto appimage = platform::env_raw("APPIMAGE"); appimage && !appimage->empty())
    return *appimage;
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
}

bool launch_at_login_enabled() {
  struct stat st {};
  return ::stat(autostart_entry_path().c_str(), &st) == 0;
}

[[nodiscard]] std::expected<void, std::string> enable_launch_at_login(std::string_view program) {
  // A new account may have no configuration folder yet: it is created
  // private, as desktops create it.
  if (auto made = make_levels(config_dir(), 0700); !made) return made;
  if (::mkdir(autostart_dir().c_str(), 0777) != 0 && errno != EEXIST)
    return std::unexpected(system_text(errno));
  return platform::write_file_atomic(autostart_entry_path(), autostart_entry(program), 0666);
}

[[nodiscard]] std::expected<void, std::string> disable_launch_at_login() {
  if (::unlink(autostart_entry_path().c_str()) != 0 && errno != ENOENT)
    return std::unexpected(system_text(errno));
  return {};
}

}  // namespace zendrik::desktop
