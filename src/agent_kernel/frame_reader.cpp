/*
 * Turns a byte stream into lines: each call first uses up what an earlier read left between start_
 * and end_, and reads again only when that range is empty. A line may span several reads, so it is
 * collected in a local string.
 */
#include "agent_kernel/frame_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent_kernel/frames.h"

namespace zendrik::agent_kernel {

[[nodiscard]] std::expected<std::string, std::string> FrameReader::read_frame() {
  std::string frame;
  for (;;) {
    if (start_ == end_) {
      ssize_t n;
      do {
        n = ::read(fd_, buffer_.data(), buffer_.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) return std::unexpected(std::string("Kernel read failed"));
      if (n == 0) return std::unexpected(std::string("Kernel disconnected"));
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const char* begin = buffer_.data() + start_;
    const std::size_t unread = end_ - start_;
    const void* found = std::memchr(begin, '\n', unread);
    // With "ab\ncd" unread, take is 2; start_ then moves on by 3, past the line feed, and "cd"
    // waits for the next call.
    const std::size_t take =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) : unread;
    // The limit is checked before copying; the offending chunk stays unread.
    if (frame.size() + take > kMaxFrameBytes)
      return std::unexpected(std::string("Kernel response exceeds 8 MiB"));
    frame.append(begin, take);
    if (found) {
      start_ += take + 1;
      return frame;
    }
    start_ = end_;
  }
}

}  // namespace zendrik::agent_kernel
