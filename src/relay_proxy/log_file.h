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

// Writes the relay's lines. Its lock makes each line's rotation check, open
// and write one unit, so concurrent connections never interleave lines and a
// rotation never splits one.
class LogWriter {
 public:
  // Appends the record as one line to log_path().
  void write(const boost::json::object& record);

  // The same into any file; the folder is created (0700) when missing, the
  // file is opened without following a link and created 0600.
  void write_to(const std::filesystem::path& file, const boost::json::object& record);

 private:
  Guarded<int> lock_;
};

}  // namespace zendrik::relay_proxy
