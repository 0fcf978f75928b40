// A public-HTTP guard for stand-ins on loopback: every "*.test" name
// resolves to 127.0.0.1 (with the URL's port), other names fail, and only
// 127.0.0.1 is admitted. The product's guard refuses loopback; tests and
// benchmarks that reach a stand-in through names inject this one.
#pragma once

#include "public_http/public_http.h"

#include <expected>
#include <string>
#include <vector>

namespace zendrik::test {

inline public_http::Guard loopback_guard() {
  public_http::Guard guard;
  guard.resolve =
      [](const std::string& host, std::uint16_t port,
         http::Clock::time_point) -> std::expected<std::vector<http::SocketAddress>, std::string> {
    if (!host.ends_with(".test")) return std::unexpected(std::string("not a test name"));
    return std::vector{http::SocketAddress{*http::IpAddress::parse("127.0.0.1"), port}};
  };
  guard.is_public = [](const http::IpAddress& ip) {
    return ip == *http::IpAddress::parse("127.0.0.1");
  };
  return guard;
}

}  // namespace zendrik::test
