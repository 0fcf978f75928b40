// Reading one HTTP/1.1 request from a loopback connection.
//
// The loopback servers serve one request per connection: read it, answer it
// once (respond.h), close. The reader is exact about the framing it accepts
// and bounded in what it keeps:
// - the request line, line end included, at most 65,536 bytes
//   ("request line too long");
// - the header lines plus the empty line, line ends included, at most 65,536
//   bytes in total ("headers too large or cut off", also when the stream ends
//   before the empty line);
// - the body at most Limits::max_body bytes ("body too large"), checked
//   against each declared length before a byte of it is read; the body
//   buffer grows as bytes arrive, never from the declared length;
// - each chunk-size or trailer line at most 65,536 bytes
//   ("chunk line too long");
// - each read waits at most Limits::idle for the next byte ("read timed out").
// Bytes read beyond the end of the request are discarded.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "loopback_http/byte_stream.h"

namespace zendrik::loopback_http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;   // first word of the request line, as sent
  std::string path;     // second word: the request target with its query, not decoded
  std::string version;  // third word ("HTTP/1.1"), "" when absent; never checked
  Headers headers;      // arrival order, names as sent, values trimmed, repeats kept
  std::string body;     // de-chunked, or the Content-Length bytes; else empty
};

inline constexpr std::size_t kReadPieceBytes = 8192;
inline constexpr std::size_t kMaxRequestLineBytes = 65536;
inline constexpr std::size_t kMaxHeaderBlockBytes = 65536;
inline constexpr std::size_t kMaxChunkLineBytes = 65536;
inline constexpr std::uint64_t kDefaultMaxBody = 64ull * 1024 * 1024;
inline constexpr std::chrono::milliseconds kDefaultReadIdle{30'000};

struct Limits {
  std::uint64_t max_body = kDefaultMaxBody;
  // Only the socket reader waits; a memory source never does.
  std::chrono::milliseconds idle = kDefaultReadIdle;
};

// Reads one request from the source, in pieces of at most kReadPieceBytes.
[[nodiscard]] std::expected<Request, std::string> read_request(ByteSource& source,
                                                               const Limits& limits = {});

// Reads one request from an accepted connection through a duplicate of its
// handle, which is closed again before this returns; the connection stays
// the caller's. A failed duplicate or read gives the system's error text.
[[nodiscard]] std::expected<Request, std::string> read_request(int connection,
                                                               const Limits& limits = {});

}  // namespace zendrik::loopback_http
