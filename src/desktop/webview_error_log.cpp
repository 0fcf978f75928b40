#include "desktop/webview_error_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "app_config/identity.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "platform/private_log.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace zendrik::desktop {

namespace {

constexpr std::string_view kLineFeedMark = " \u23CE ";

std::int64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// Deletes the file when it is a regular file above the limit. lstat keeps a
// link at the name from being measured by its target; the link itself is
// refused later by the open.
void delete_when_too_large(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (static_cast<std::uintmax_t>(info.st_size) > kWebviewErrorLogLimitBytes)
    ::unlink(file.c_str());
}

// The system's text for a folder that could not be made: the reason mkdir
// gives, or "not a directory" when something else holds the name.
std::string folder_error_text(const std::filesystem::path& folder) {
  const int error = ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
  return platform::os_error_text(error == 0 || error == EEXIST ? ENOTDIR : error);
}

}  // namespace

std::string webview_error_line(std::int64_t unix_seconds, std::string_view message) {
  const std::string_view kept = platform::cut_chars(message, kWebviewErrorMaxChars).prefix;
  std::string line = fmt::format("unix:{} v{} ", unix_seconds, app_config::kVersion);
  line.reserve(line.size() + kept.size() + 1);
  // Whole runs between line feeds at a time (a report is up to 8,000
  // characters and may come for every error the page has); the marks grow
  // the line past its reserve at most a few times.
  std::size_t from = 0;
  for (std::size_t feed; (feed = kept.find('\n', from)) != std::string_view::npos;
       from = feed + 1) {
    line.append(kept.substr(from, feed - from));
    line.append(kLineFeedMark);
  }
  line.append(kept.substr(from));
  line += '\n';
  return line;
}

[[nodiscard]] std::expected<void, std::string> append_webview_error(
    const std::filesystem::path& folder, std::string_view message) {
  static std::mutex file_lock;
  const std::filesystem::path file = folder / kWebviewErrorLogName;
  const std::string line = webview_error_line(unix_seconds_now(), message);
  const std::lock_guard guard(file_lock);
  delete_when_too_large(file);
  // The file is opened first and the folder made only when it is missing,
  // so a report to an existing log costs lstat, open, write and close.
  platform::UniqueFd fd(platform::open_private_append(file));
  if (!fd && errno == ENOENT) {
    if (!platform::make_private_folder(folder)) return std::unexpected(folder_error_text(folder));
    fd.reset(platform::open_private_append(file));
  }
  if (!fd) return std::unexpected(platform::os_error_text(errno));
  const ssize_t written = ::write(fd.get(), line.data(), line.size());
  if (written < 0) return std::unexpected(platform::os_error_text(errno));
  if (static_cast<std::size_t>(written) != line.size())
    return std::unexpected(platform::os_error_text(EIO));
  return {};
}

void register_webview_error_log_commands(CommandTable& table) {
  table.async("webview_error_log",
              [](AppHandle&, std::string message) -> std::expected<void, std::string> {
                return append_webview_error(platform::log_dir(), message);
              });
}

}  // namespace zendrik::desktop
