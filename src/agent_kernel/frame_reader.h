// Cuts the engine's standard output into lines.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string>

namespace zendrik::agent_kernel {

// A buffered reader over one descriptor (not owned) with an 8,192-byte
// buffer; bytes after a line feed stay buffered for the next frame.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}

  // The next line without its line feed (a carriage return before it is
  // kept). Fails with "Kernel disconnected" at end of stream (a last line
  // without a line feed is dropped), "Kernel read failed" on a read error and
  // "Kernel response exceeds 8 MiB" as soon as the line passes 8,388,608
  // bytes, before its line feed has arrived. A read interrupted by a signal
  // is retried: a signal without SA_RESTART must not end the connection.
  [[nodiscard]] std::expected<std::string, std::string> read_frame();

 private:
  int fd_;
  std::array<char, 8192> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace zendrik::agent_kernel
