#include "desktop/launch_at_login.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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

}  // namespace

fs::path autostart_dir() {
  const fs::path config = platform::env_raw("XDG_CONFIG_HOME").value_or("");
  if (config.is_absolute()) return config / "autostart";
  return platform::home_dir() / ".config" / "autostart";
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
  const fs::path dir = autostart_dir();
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    return std::unexpected(system_text(errno));
  return platform::write_file_atomic(autostart_entry_path(), autostart_entry(program), 0666);
}

[[nodiscard]] std::expected<void, std::string> disable_launch_at_login() {
  if (::unlink(autostart_entry_path().c_str()) != 0 && errno != ENOENT)
    return std::unexpected(system_text(errno));
  return {};
}

}  // namespace zendrik::desktop
