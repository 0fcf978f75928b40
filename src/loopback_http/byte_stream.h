// Where the loopback HTTP reader gets its bytes and the writer puts them.
// The socket adapters serve real connections; the memory source hands out a
// fixed text in pieces of chosen sizes, so tests and the fuzzer can check
// that a request read whole, byte by byte or in random pieces gives the same
// result.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace zendrik::loopback_http {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most buffer.size() bytes. Gives the number read, 0 only at the
  // end of the stream, or the error's text.
  [[nodiscard]] virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes every byte, or stops at the first failure and answers false.
  virtual bool write_all(std::string_view bytes) = 0;
};

// Reads a connected socket that this object owns (the reader gives it a
// duplicate of the caller's handle). Each read waits at most `idle` for the
// next byte and then fails with "read timed out". Works on blocking and
// non-blocking sockets alike.
class SocketSource final : public ByteSource {
 public:
  SocketSource(platform::UniqueFd fd, std::chrono::milliseconds idle)
      : fd_(std::move(fd)), idle_(idle) {}
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<char> buffer) override;

 private:
  platform::UniqueFd fd_;
  std::chrono::milliseconds idle_;
};

// Writes to a socket it does not own, with MSG_NOSIGNAL so that a peer that
// has gone away gives an error instead of SIGPIPE. A non-blocking socket is
// waited on until it takes more bytes.
class SocketSink final : public ByteSink {
 public:
  explicit SocketSink(int fd) : fd_(fd) {}
  bool write_all(std::string_view bytes) override;

 private:
  int fd_;
};

// Hands out `bytes` (not copied: they must outlive the source) and then the
// end of the stream. Each read returns at
// most next_piece() bytes (a result of 0 counts as 1); without the function,
// as many as the caller asks for.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes, std::function<std::size_t()> next_piece = {})
      : rest_(bytes), next_piece_(std::move(next_piece)) {}
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<char> buffer) override;

 private:
  std::string_view rest_;
  std::function<std::size_t()> next_piece_;
};

}  // namespace zendrik::loopback_http
