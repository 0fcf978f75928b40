// Appending the relay's lines to "relay-proxy.log" in the application log
// folder, with one rotated predecessor "relay-proxy.log.1". Nothing here ever
// fails towards the relay: a line that cannot be written is lost.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>

#include "lib/guarded.h"

namespace zendrik::relay_proxy {

// A file larger than this is renamed to ".1" before the next line.
inline constexpr std::uintmax_t kRotateAboveBytes = 2 * 1024 * 1024;

// Where the relay writes its log (the diagnostics report reads it here).
std::filesystem::path log_path();

// The file a LogWriter keeps open between lines, and which file that is.
struct OpenLog {
  OpenLog() = default;
  OpenLog(const OpenLog&) = delete;
  OpenLog& operator=(const OpenLog&) = delete;
  ~OpenLog() { close(); }
  void close();

  std::filesystem::path path;
  int fd = -1;
  std::uint64_t device = 0, inode = 0;
};

// Writes the relay's lines. Its lock makes each line's rotation check, open
// and write one unit, so concurrent connections never interleave lines and a
// rotation never splits one. The file stays open between lines while its
// name still leads to it, so a line costs one lstat and one write.
class LogWriter {
 public:
  // Appends the record as one line to log_path().
  void write(const boost::json::object& record);

  // The same into any file; the folder is created (0700) when missing, the
  // file is opened without following a link and created 0600.
  void write_to(const std::filesystem::path& file, const boost::json::object& record);

 private:
  Guarded<OpenLog> open_;
};

}  // namespace zendrik::relay_proxy
