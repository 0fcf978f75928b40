/*
 * Decides whether an IP address counts as public. IPv4 addresses, and IPv6 addresses that wrap
 * one, are compared with a table of non-public ranges. Other IPv6 addresses must lie in 2000::/3
 * and outside the special blocks carved from it.
 */
#include "public_http/public_http.h"

#include <array>
#include <cstdint>

namespace zendrik::public_http {
namespace {

struct V4Range {
  // Bits beyond the prefix must be zero, otherwise the masked comparison in is_public_v4 could
  // never match.
  std::uint32_t base;
  int prefix;
};

constexpr std::uint32_t v4(int a, int b, int c, int d) {
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
         (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
}

constexpr std::array<V4Range, 14> kNonPublicV4 = {{
    {v4(0, 0, 0, 0), 8},        // this network
    {v4(10, 0, 0, 0), 8},       // private
    {v4(100, 64, 0, 0), 10},    // shared address space (carrier NAT)
    {v4(127, 0, 0, 0), 8},      // loopback
    {v4(169, 254, 0, 0), 16},   // link-local
    {v4(172, 16, 0, 0), 12},    // private
    {v4(192, 0, 0, 0), 24},     // protocol assignments
    {v4(192, 0, 2, 0), 24},     // documentation
    {v4(192, 88, 99, 0), 24},   // 6to4 relay anycast
    {v4(192, 168, 0, 0), 16},   // private
    {v4(198, 18, 0, 0), 15},    // benchmarking
    {v4(198, 51, 100, 0), 24},  // documentation
    {v4(203, 0, 113, 0), 24},   // documentation
    {v4(224, 0, 0, 0), 3},      // multicast, reserved, broadcast
}};

bool is_public_v4(const http::IpAddress& address) {
  std::uint32_t value = v4(address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]);
  for (const V4Range& range : kNonPublicV4) {
    std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
    if ((value & mask) == range.base) return false;
  }
  return true;
}

}  // namespace

bool is_public_ip(const http::IpAddress& address) {
  if (address.is_v4()) return is_public_v4(address);
  if (auto mapped = address.mapped_v4()) return is_public_v4(*mapped);
  const auto& b = address.bytes;
  if ((b[0] & 0xE0) != 0x20) return false;                               // outside 2000::/3
  // The third byte may be 0 or 1 here. 2001:db8:: has 0x0d there and so needs its own test below.
  if (b[0] == 0x20 && b[1] == 0x01 && (b[2] & 0xFE) == 0) return false;  // 2001::/23
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // 2001:db8::/32
  if (b[0] == 0x20 && b[1] == 0x02) return false;                        // 2002::/16 (6to4)
  if (b[0] == 0x3f && b[1] == 0xff && (b[2] & 0xF0) == 0) return false;  // 3fff::/20
  return true;
}

}  // namespace zendrik::public_http
