#include "runtime_manager/doctor_reports.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "platform/folders.h"
#include "platform/os_error.h"

namespace zendrik::runtime_manager {
namespace json = boost::json;

namespace {

bool report_folder_name(std::string_view name) {
  if (name.size() != 32) return false;
  for (const char c : name) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool known_check_status(std::string_view status) {
  return status == "pass" || status == "fail" || status == "warning" || status == "skipped";
}

}  // namespace

[[nodiscard]] std::expected<void, std::string> private_dir(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(platform::os_error_text(error));
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(platform::os_error_text(errno));
  return {};
}

[[nodiscard]] std::expected<platform::UniqueFd, std::string> private_file(
    const std::filesystem::path& file) {
  platform::UniqueFd fd(
      ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(platform::os_error_text(errno));
  return fd;
}

[[nodiscard]] std::expected<std::string, std::string> read_bounded(
    const std::filesystem::path& file, std::size_t limit) {
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(platform::os_error_text(errno));
  std::string bytes(limit + 1, '\0');
  std::size_t used = 0;
  while (used < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::os_error_text(errno));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > limit) return std::unexpected(std::string(kReportTooLarge));
  bytes.resize(used);
  return bytes;
}

[[nodiscard]] std::expected<std::string, std::string> new_report_id() {
  unsigned char random[16];
  std::size_t used = 0;
  while (used < sizeof random) {
    const ssize_t got = ::getrandom(random + used, sizeof random - used, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::os_error_text(errno));
    }
    used += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (const unsigned char byte : random) {
    id += kDigits[byte >> 4];
    id += kDigits[byte & 0x0f];
  }
  return id;
}

[[nodiscard]] std::expected<std::filesystem::path, std::string> reports_root() {
  const auto cache = platform::shell_app_cache_dir();
  if (!cache) return std::unexpected(std::string(kNoCacheFolder));
  return *cache / "runtime-diagnostics";
}

[[nodiscard]] std::expected<void, std::string> validate_report(const json::value& report,
                                                               bool exited, int code) {
  const json::object* object = report.if_object();
  const json::value* checks = object != nullptr ? object->if_contains("checks") : nullptr;
  if (checks == nullptr || !checks->is_array()) {
    return std::unexpected(std::string(kReportInvalid));
  }
  const json::value* version = object->if_contains("schema_version");
  // 1 written as an integer only: Boost.JSON keeps 1.0 as a double.
  const bool version_one =
      version != nullptr && ((version->is_int64() && version->get_int64() == 1) ||
                             (version->is_uint64() && version->get_uint64() == 1));
  bool compatible =
      version_one && exited && !checks->get_array().empty() && (code == 0 || code == 1);
  bool any_failed = false;
  for (const json::value& check : checks->get_array()) {
    if (!compatible) break;
    const json::object* fields = check.if_object();
    const json::value* name = fields != nullptr ? fields->if_contains("name") : nullptr;
    const json::value* status = fields != nullptr ? fields->if_contains("status") : nullptr;
    if (name == nullptr || !name->is_string() || status == nullptr || !status->is_string() ||
        !known_check_status(status->get_string())) {
      compatible = false;
      break;
    }
    if (status->get_string() == "fail") any_failed = true;
  }
  if (!compatible) return std::unexpected(std::string(kReportIncompatible));
  if ((code == 1) != any_failed) return std::unexpected(std::string(kReportMismatch));
  return {};
}

void prune_reports(const std::filesystem::path& root) {
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  DIR* listing = ::opendir(root.c_str());
  if (listing == nullptr) return;
  std::vector<std::filesystem::path> stale;
  const std::time_t now = std::time(nullptr);
  std::size_t seen = 0;
  while (seen < kPruneMaxEntries) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno == 0) break;
      ++seen;  // an unreadable entry counts and is skipped
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    ++seen;
    if (!report_folder_name(name)) continue;
    const std::filesystem::path folder = root / name;
    struct stat folder_info {};
    struct stat marker_info {};
    if (::lstat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) continue;
    const std::filesystem::path marker = folder / kOwnedMarker;
    if (::lstat(marker.c_str(), &marker_info) != 0 || !S_ISREG(marker_info.st_mode)) continue;
    const long long age = static_cast<long long>(now) - folder_info.st_mtim.tv_sec;
    if (age > kReportMaxAgeSeconds) stale.push_back(folder);
  }
  ::closedir(listing);
  for (const std::filesystem::path& folder : stale) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

}  // namespace zendrik::runtime_manager
