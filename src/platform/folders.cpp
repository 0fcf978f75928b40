#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "platform/env.h"

namespace zendrik::platform {
namespace {

constexpr const char* kAppIdentifier = "com.zendrik.desktop";
constexpr const char* kStateFolderName = "zendrik-desktop";

// An XDG base-directory variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> absolute_env_dir(const char* name) {
  auto value = env_raw(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

// The account's home folder from the password database.
std::optional<std::filesystem::path> account_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != ERANGE) break;
    buffer.resize(buffer.size() * 4);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::filesystem::path home_dir() {
  auto home = env_raw("HOME");
  if (!home || home->empty()) return ".";
  return std::filesystem::path(*home);
}

std::filesystem::path app_data_dir() {
  if (auto data = absolute_env_dir("XDG_DATA_HOME")) return *data / kAppIdentifier;
  return home_dir() / ".local" / "share" / kAppIdentifier;
}

std::optional<std::filesystem::path> shell_app_data_dir() {
  if (auto data = absolute_env_dir("XDG_DATA_HOME")) return *data / kAppIdentifier;
  std::optional<std::filesystem::path> home;
  if (auto value = env_raw("HOME"); value && !value->empty()) {
    home = std::filesystem::path(*value);
  } else {
    home = account_home();
  }
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / kAppIdentifier;
}

std::optional<std::filesystem::path> shell_app_cache_dir() {
  if (auto cache = absolute_env_dir("XDG_CACHE_HOME")) return *cache / kAppIdentifier;
  std::optional<std::filesystem::path> home;
  if (auto value = env_raw("HOME"); value && !value->empty()) {
    home = std::filesystem::path(*value);
  } else {
    home = account_home();
  }
  if (!home) return std::nullopt;
  return *home / ".cache" / kAppIdentifier;
}

std::filesystem::path state_dir() {
  if (auto state = absolute_env_dir("XDG_STATE_HOME")) return *state / kStateFolderName;
  return home_dir() / ".local" / "state" / kStateFolderName;
}

std::filesystem::path debug_log_path(std::string_view file_name) {
  const auto dir = state_dir();
  // A folder that cannot be created shows up as the caller's write error.
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir / std::filesystem::path(file_name);
}

std::filesystem::path runtime_data_dir() {
  return home_dir() / ".kavorent";
}

std::filesystem::path log_dir() {
  if (std::optional<std::filesystem::path> data = shell_app_data_dir()) return *data / "logs";
  return runtime_data_dir() / "logs";
}

std::optional<std::filesystem::path> shell_log_dir() {
  if (std::optional<std::filesystem::path> data = shell_app_data_dir()) return *data / "logs";
  return std::nullopt;
}

}  // namespace zendrik::platform
