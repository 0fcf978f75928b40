#include "relay_proxy/log_file.h"

#include "lib/json.h"
#include "platform/folders.h"
#include "platform/private_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace zendrik::relay_proxy {
namespace {

// Opens the file for appending, its folder made first; false when it
// cannot be opened (the name is a link, the folder cannot be made).
bool reopen(OpenLog& log, const std::filesystem::path& file) {
  log.close();
  (void)platform::make_private_folder(file.parent_path());
  int fd = platform::open_private_append(file);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return false;
  }
  log.fd = fd;
  log.path = file;
  log.device = info.st_dev;
  log.inode = info.st_ino;
  return true;
}

void append_line(OpenLog& log, const std::filesystem::path& file, const std::string& line) {
  struct stat info {};
  bool present = ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  if (present && static_cast<std::uintmax_t>(info.st_size) > kRotateAboveBytes) {
    std::filesystem::path rotated = file;
    rotated += ".1";
    ::rename(file.c_str(), rotated.c_str());
    present = false;
  }
  // The open file is used while the name still leads to it; after a
  // rotation, a removal or a change of folder the name is opened again.
  bool same = log.fd >= 0 && present && log.path == file &&
              static_cast<std::uint64_t>(info.st_dev) == log.device &&
              static_cast<std::uint64_t>(info.st_ino) == log.inode;
  if (!same && !reopen(log, file)) return;
  [[maybe_unused]] ssize_t written = ::write(log.fd, line.data(), line.size());
}

}  // namespace

void OpenLog::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::filesystem::path log_path() {
  return platform::log_dir() / "relay-proxy.log";
}

void LogWriter::write(const boost::json::object& record) {
  write_to(log_path(), record);
}

void LogWriter::write_to(const std::filesystem::path& file, const boost::json::object& record) {
  std::string line = to_sorted_json(record);
  line += '\n';
  // Logging is best effort: once the lock is poisoned, lines are dropped.
  (void)open_.with([&](OpenLog& log) { append_line(log, file, line); });
}

}  // namespace zendrik::relay_proxy
