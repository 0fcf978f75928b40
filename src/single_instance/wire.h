// The message a second launch sends to the running instance: its argv as
// length-prefixed byte strings (any bytes, not necessarily UTF-8):
// a 32-bit little-endian count, then per argument a 32-bit little-endian
// length and the bytes.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::single_instance {

inline constexpr std::size_t kMaxArguments = 4096;
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;

// Fails when the argv is over the caps.
[[nodiscard]] std::expected<std::string, std::string> encode_argv(
    const std::vector<std::string>& argv);

// What a reader has so far: a complete argv, "need more bytes", or an error.
struct Decoded {
  bool complete = false;
  std::vector<std::string> argv;
};
[[nodiscard]] std::expected<Decoded, std::string> decode_argv(std::string_view bytes);

}  // namespace zendrik::single_instance
