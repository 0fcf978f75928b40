/*
 * Packs an argument list into one flat byte message and unpacks it on the receiving side.
 * decode_argv takes all the bytes gathered so far and starts again from the first one, so nothing
 * is kept between calls. A message cut short gives an incomplete Decoded, while a broken cap or
 * surplus bytes give an error.
 */
#include "single_instance/wire.h"

#include <cstdint>

#include <fmt/format.h>

namespace zendrik::single_instance {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Going through unsigned char keeps a byte of 0x80 or more from sign-extending over the higher
  // bits.
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> encode_argv(
    const std::vector<std::string>& argv) {
  if (argv.size() > kMaxArguments)
    return std::unexpected(
        fmt::format("too many arguments ({}, at most {})", argv.size(), kMaxArguments));
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(argv.size()));
  for (const auto& a : argv) {
    // The 4 is this argument's length prefix: {"ab"} takes 4 + 4 + 2 = 10 bytes.
    if (out.size() + 4 + a.size() > kMaxMessageBytes)
      return std::unexpected(
          fmt::format("the arguments are longer than {} bytes", kMaxMessageBytes));
    put_u32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  return out;
}

[[nodiscard]] std::expected<Decoded, std::string> decode_argv(std::string_view bytes) {
  if (bytes.size() > kMaxMessageBytes)
    return std::unexpected(fmt::format("message over {} bytes", kMaxMessageBytes));
  if (bytes.size() < 4) return Decoded{};
  const std::uint32_t count = get_u32(bytes, 0);
  if (count > kMaxArguments) return std::unexpected(fmt::format("too many arguments ({})", count));
  Decoded out;
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 4) return Decoded{};
    const std::uint32_t length = get_u32(bytes, at);
    at += 4;
    // at is within bytes, whose size is capped above, so the subtraction cannot wrap. A hopeless
    // length fails now instead of asking for more bytes.
    if (length > kMaxMessageBytes - at)
      return std::unexpected(fmt::format("argument {} over the message size", i));
    if (bytes.size() - at < length) return Decoded{};
    out.argv.emplace_back(bytes.substr(at, length));
    at += length;
  }
  if (at != bytes.size()) return std::unexpected(std::string("bytes after the last argument"));
  out.complete = true;
  return out;
}

}  // namespace zendrik::single_instance
