#include "lib/json.h"
#include "public_http/public_http.h"
#include "support/temp_dir.h"
#include "test_paths.h"

#include <gtest/gtest.h>

namespace zendrik::public_http {
namespace {

// Each range's first and last address, and the neighbours just outside.
TEST(IsPublicIp, EdgesOfEveryRange) {
  struct Row {
    const char* address;
    bool is_public;
  } rows[] = {
      {"0.0.0.0", false},
      {"0.255.255.255", false},
      {"1.0.0.0", true},
      {"9.255.255.255", true},
      {"10.0.0.0", false},
      {"10.255.255.255", false},
      {"11.0.0.0", true},
      {"100.63.255.255", true},
      {"100.64.0.0", false},
      {"100.127.255.255", false},
      {"100.128.0.0", true},
      {"126.255.255.255", true},
      {"127.0.0.0", false},
      {"127.255.255.255", false},
      {"128.0.0.0", true},
      {"169.253.255.255", true},
      {"169.254.0.0", false},
      {"169.254.255.255", false},
      {"169.255.0.0", true},
      {"172.15.255.255", true},
      {"172.16.0.0", false},
      {"172.31.255.255", false},
      {"172.32.0.0", true},
      {"191.255.255.255", true},
      {"192.0.0.0", false},
      {"192.0.0.255", false},
      {"192.0.1.0", true},
      {"192.0.1.255", true},
      {"192.0.2.0", false},
      {"192.0.2.255", false},
      {"192.0.3.0", true},
      {"192.88.98.255", true},
      {"192.88.99.0", false},
      {"192.88.99.255", false},
      {"192.88.100.0", true},
      {"192.167.255.255", true},
      {"192.168.0.0", false},
      {"192.168.255.255", false},
      {"192.169.0.0", true},
      {"198.17.255.255", true},
      {"198.18.0.0", false},
      {"198.19.255.255", false},
      {"198.20.0.0", true},
      {"198.51.99.255", true},
      {"198.51.100.0", false},
      {"198.51.100.255", false},
      {"198.51.101.0", true},
      {"203.0.112.255", true},
      {"203.0.113.0", false},
      {"203.0.113.255", false},
      {"203.0.114.0", true},
      {"223.255.255.255", true},
      {"224.0.0.0", false},
      {"255.255.255.255", false},
      // IPv6: only 2000::/3 can be public.
      {"::", false},
      {"::1", false},
      {"1fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"4000::", false},
      {"fc00::1", false},
      {"fe80::1", false},
      {"ff02::1", false},
      {"64:ff9b::1", false},
      {"::1.2.3.4", false},
      {"2000::", true},
      {"2000:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"2001::", false},
      {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"2001:200::", true},
      {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"2001:db8::", false},
      {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"2001:db9::", true},
      {"2001:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"2002::", false},
      {"2002:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"2003::", true},
      {"3ffe:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"3fff::", false},
      {"3fff:fff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"3fff:1000::", true},
      {"3fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"2a00::1", true},
      // IPv4-mapped addresses are judged as IPv4.
      {"::ffff:10.0.0.1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:8.8.8.8", true},
  };
  for (const Row& row : rows) {
    auto address = http::IpAddress::parse(row.address);
    ASSERT_TRUE(address.has_value()) << row.address;
    EXPECT_EQ(is_public_ip(*address), row.is_public) << row.address;
  }
}

// The shared table of ranges (tests/fixtures/web/public-addresses.json),
// which the browser worker's proxy applies by the same rules.
TEST(IsPublicIp, SharedAddressTable) {
  auto fixture = parse_json(test::file_bytes(test::fixture("web/public-addresses.json")));
  ASSERT_TRUE(fixture.has_value()) << fixture.error();
  const auto& cases = fixture->at("cases").as_array();
  ASSERT_FALSE(cases.empty());
  for (const auto& entry : cases) {
    const auto& item = entry.as_object();
    std::string text(item.at("address").as_string());
    SCOPED_TRACE(text + " (" + std::string(item.at("range").as_string()) + ")");
    auto address = http::IpAddress::parse(text);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(is_public_ip(*address), item.at("public").as_bool());
  }
}

}  // namespace
}  // namespace zendrik::public_http
