// Registering providers: address checks, version split, ids, one listener.
#include "relay_proxy/registration.h"
#include "relay_proxy/relay_state.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zendrik::relay_proxy {
namespace {

TEST(RelayRegistration, FnvVectors) {
  EXPECT_EQ(upstream_id(""), "cbf29ce484222325");
  EXPECT_EQ(upstream_id("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(upstream_id("foobar"), "85944171f73967e8");
}

TEST(RelayRegistration, VersionSplit) {
  struct Case {
    std::string address, base, version;
  };
  for (const Case& c : std::vector<Case>{
           {"https://h/api/v1", "https://h/api", "/v1"},
           {"https://h/v42", "https://h", "/v42"},
           {"https://h/api/v1beta", "https://h/api/v1beta", ""},
           {"https://h/api/v", "https://h/api/v", ""},
           {"https://h/api/version", "https://h/api/version", ""},
           {"https://h/api/V1", "https://h/api/V1", ""},
       }) {
    VersionSplit split = split_version(c.address);
    EXPECT_EQ(split.base, c.base) << c.address;
    EXPECT_EQ(split.version, c.version) << c.address;
  }
}

// Each case registers a distinct address, so they share one relay.
TEST(RelayRegistration, Table) {
  auto relay = std::make_shared<RelayState>();
  auto local = relay_proxy_url("https://first.example/", relay);
  ASSERT_TRUE(local.has_value()) << local.error();
  std::string prefix = local->substr(0, local->rfind('/') + 1);  // http://127.0.0.1:PORT/
  ASSERT_TRUE(prefix.starts_with("http://127.0.0.1:")) << *local;

  struct Case {
    std::string argument;
    std::string result;  // the local URL after the prefix, or the error text
    bool ok;
  };
  std::string api = "https://api.example.com/api/v1";
  std::string bare = "https://api.example.com/api";
  for (const Case& c : std::vector<Case>{
           {" \t" + api + "/ \n", upstream_id(api) + "/v1", true},
           {bare + "//", upstream_id(bare), true},
           {"https://h.example/x/v1beta", upstream_id("https://h.example/x/v1beta"), true},
           {"https://h.example/x/v", upstream_id("https://h.example/x/v"), true},
           {"http://h.example/v1", std::string(kNeedsHttpsText), false},
           {"HTTPS://h.example/v1", std::string(kNeedsHttpsText), false},
           {"", std::string(kNeedsHttpsText), false},
           {"   ", std::string(kNeedsHttpsText), false},
           {"https://", std::string(kNeedsHttpsText), false},
           {"https://[::1/v1", std::string(kInvalidAddressText), false},
           {"https://h.example/v1?key=1", std::string(kNoCredentialsText), false},
           {"https://h.example/v1#top", std::string(kNoCredentialsText), false},
           {"https://user:secret@h.example/v1", std::string(kNoCredentialsText), false},
           {"https://user@h.example/v1", std::string(kNoCredentialsText), false},
       }) {
    auto result = relay_proxy_url(c.argument, relay);
    if (c.ok) {
      ASSERT_TRUE(result.has_value()) << c.argument << ": " << result.error();
      EXPECT_EQ(*result, prefix + c.result) << c.argument;
    } else {
      ASSERT_FALSE(result.has_value()) << c.argument;
      EXPECT_EQ(result.error(), c.result) << c.argument;
    }
  }
  // The stored base drops the version; the id covers it.
  EXPECT_EQ(find_upstream(*relay, upstream_id(api)), bare);
  EXPECT_EQ(find_upstream(*relay, upstream_id(bare)), bare);
  EXPECT_EQ(relay_proxy_url(api, relay), relay_proxy_url(api + "/", relay));
}

// Each CTest case runs in its own process, so this is the first start.
TEST(RelayRegistration, ConcurrentFirstRegistrationsShareOnePort) {
  auto relay = std::make_shared<RelayState>();
  std::vector<std::string> urls(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&urls, &relay, i] {
      auto url = relay_proxy_url("https://concurrent.example/" + std::to_string(i) + "/v1", relay);
      urls[i] = url ? *url : url.error();
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> prefixes;
  for (const auto& url : urls) {
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    prefixes.insert(url.substr(0, url.find('/', 7)));
  }
  EXPECT_EQ(prefixes.size(), 1u);
}

}  // namespace
}  // namespace zendrik::relay_proxy
