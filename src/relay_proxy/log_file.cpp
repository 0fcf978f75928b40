#include "relay_proxy/log_file.h"

#include "lib/json.h"
#include "platform/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace zendrik::relay_proxy {
namespace {

// Creates the folder and its missing parents, each 0700; failures are left
// for the open to find.
void make_folder(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    ::mkdir(partial.c_str(), 0700);
  }
}

void append_line(const std::filesystem::path& file, const std::string& line) {
  make_folder(file.parent_path());
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) > kRotateAboveBytes) {
    std::filesystem::path rotated = file;
    rotated += ".1";
    ::rename(file.c_str(), rotated.c_str());
  }
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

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
  (void)lock_.with([&](int&) { append_line(file, line); });
}

}  // namespace zendrik::relay_proxy
