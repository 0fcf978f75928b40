// IP addresses as plain values: what a host resolves to, what a connection
// may be pinned to.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace zendrik::http {

struct IpAddress {
  enum class Family { V4, V6 };
  Family family = Family::V4;
  std::array<std::uint8_t, 16> bytes{};  // an IPv4 address uses the first four

  // A dotted quad ("10.0.0.1") or an IPv6 address without brackets
  // ("::ffff:10.0.0.1"); nothing for anything else.
  static std::optional<IpAddress> parse(std::string_view text);
  static IpAddress v4(std::uint32_t host_order);
  // The address of an AF_INET or AF_INET6 socket address.
  static std::optional<IpAddress> from_sockaddr(const sockaddr* address);

  bool is_v4() const { return family == Family::V4; }
  // "10.0.0.1" or the compressed IPv6 form "::ffff:a00:1".
  std::string to_string() const;
  // The IPv4 address of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
  std::optional<IpAddress> mapped_v4() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;

  // "10.0.0.1:80" or "[::1]:443".
  std::string to_string() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

}  // namespace zendrik::http
