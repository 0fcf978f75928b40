// check_public_target with an injected resolver: nothing here touches DNS.
#include "public_http/public_http.h"

#include <gtest/gtest.h>

#include "http/url.h"

#include <map>
#include <thread>

namespace zendrik::public_http {
namespace {

using http::IpAddress;
using http::SocketAddress;

// Answers from a table of names; records every question.
struct FakeDns {
  // A name mapped to an empty list resolves to no addresses, while a name missing from the table
  // is a resolver error. The two lead to different refusals.
  std::map<std::string, std::vector<std::string>> answers;
  std::vector<std::string> asked;

  // The resolver captures `this`, so the FakeDns must outlive each guard it hands out. The
  // initializer is positional: resolver first, then the address test.
  Guard guard() {
    return Guard{
        [this](const std::string& host, std::uint16_t port,
               Clock::time_point) -> std::expected<std::vector<SocketAddress>, std::string> {
          asked.push_back(host);
          auto found = answers.find(host);
          if (found == answers.end()) return std::unexpected(std::string("no such name"));
          std::vector<SocketAddress> out;
          // The parse result is dereferenced unchecked, so the table may hold only valid IP
          // literals.
          for (const auto& ip : found->second) out.push_back({*IpAddress::parse(ip), port});
          return out;
        },
        is_public_ip};
  }
};

TEST(CheckPublicTarget, EdgeCases) {
  FakeDns dns;
  // The internationalized name is listed in its xn-- form alone, so the Cyrillic row passes only
  // if the host is converted before it is resolved.
  dns.answers = {{"public.example", {"93.184.216.34"}},
                 {"mixed.example", {"93.184.216.34", "10.0.0.5"}},
                 {"empty.example", {}},
                 {"xn--e1afmkfd.example", {"93.184.216.35"}}};
  const std::string local(kLocalText);
  struct Row {
    std::string url;
    std::string expected;  // the canonical URL, or the refusal
  } rows[] = {
      {"https://public.example/a?b#frag", "https://public.example/a?b"},
      {"HTTP://Public.Example:80", "http://public.example/"},
      {"http://пример.example/", "http://xn--e1afmkfd.example/"},
      {"not a url", std::string(kBadUrlText)},
      {"http://[::1", std::string(kBadUrlText)},
      {"http://1.2.3.4.5/", std::string(kBadUrlText)},
      {"ftp://public.example/", std::string(kSchemeText)},
      {"javascript:alert(1)", std::string(kSchemeText)},
      {"http://user@public.example/", std::string(kCredentialsText)},
      {"http://:secret@public.example/", std::string(kCredentialsText)},
      {"http:///path", std::string(kNoHostText)},
      {"http:public.example", std::string(kNoHostText)},
      {"http://LOCALHOST./", local},
      {"http://localhost:8080/", local},
      {"http://printer.local/", local},
      {"http://app.localhost/", local},
      {"http://metadata.google.internal/", local},
      {"http://127.0.0.1:8080/", local},
      {"http://[::1]/", local},
      {"http://[::ffff:10.0.0.1]/", local},
      {"http://169.254.169.254/latest/meta-data", local},
      {"http://2130706433/", local},
      {"http://0x7f.1/", local},
      {"http://[2001:db8::1]/", local},
      {"http://[2a00::1]/", "http://[2a00::1]/"},
      {"http://mixed.example/", local},
      {"http://empty.example/", std::string(kNoAddressText)},
      {"http://unknown.example/", resolve_failed_text("unknown.example", "no such name")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    // Each row gets a new guard on the same FakeDns, so `asked` gathers the questions of the whole
    // table for the check below.
    auto checked = check_public_target(row.url, dns.guard());
    // Both outcomes go through one comparison: a URL wrongly accepted shows up as a URL where a
    // refusal text was expected.
    EXPECT_EQ(checked ? checked->url : checked.error(), row.expected);
  }
  // Names that are local by their name are refused before any resolution.
  for (const std::string& asked : dns.asked) {
    EXPECT_TRUE(asked.ends_with(".example")) << asked;
  }
}

TEST(CheckPublicTarget, LengthLimit) {
  FakeDns dns;
  dns.answers = {{"public.example", {"93.184.216.34"}}};
  std::string url = "http://public.example/";
  // The start is 22 bytes long, so 4074 letters bring it to the limit of 4096. That length is
  // accepted, and one more byte is refused.
  url.append(kMaxUrlBytes - url.size(), 'a');
  ASSERT_EQ(url.size(), 4096u);
  EXPECT_EQ(check_public_target(url, dns.guard()).value().url, url);
  EXPECT_EQ(check_public_target(url + "a", dns.guard()).error(), kTooLongText);
  // A text too long is refused without parsing, so without resolving.
  EXPECT_EQ(check_public_target(std::string(5000, '\x01'), dns.guard()).error(), kTooLongText);
  // Of the three calls, just the accepted one reached the resolver.
  EXPECT_EQ(dns.asked.size(), 1u);
}

TEST(CheckPublicTarget, ExposesTheCheckedAddresses) {
  FakeDns dns;
  std::vector<std::string> many;
  // 64 answers with two distinct addresses: the result keeps each once, in the order of first
  // appearance, with the URL's port.
  for (int i = 0; i < 64; ++i) many.push_back(i % 2 ? "93.184.216.34" : "2a00::1");
  // All 65 are the same address, so the refusal shows that the limit counts answers before
  // duplicates are dropped.
  std::vector<std::string> too_many(65, "93.184.216.34");
  dns.answers = {{"many.example", many}, {"too-many.example", too_many}};
  auto checked = check_public_target("https://many.example/", dns.guard());
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(checked->addresses,
            (std::vector<SocketAddress>{{*IpAddress::parse("2a00::1"), 443},
                                        {*IpAddress::parse("93.184.216.34"), 443}}));
  EXPECT_EQ(check_public_target("http://too-many.example/", dns.guard()).error(),
            kTooManyAddressesText);
  // The table has no entry for this literal; it is accepted without the resolver and loses its
  // brackets.
  EXPECT_EQ(check_public_target("http://[2a00::1]:8443/", dns.guard())->addresses,
            (std::vector<SocketAddress>{{*IpAddress::parse("2a00::1"), 8443}}));
}

TEST(CheckPublicTarget, AnyAddressTestAndResolverCanBeInjected) {
  FakeDns dns;
  dns.answers = {{"site.test", {"127.0.0.1"}}};
  Guard guard = dns.guard();
  guard.is_public = [](const IpAddress& ip) { return ip == *IpAddress::parse("127.0.0.1"); };
  EXPECT_EQ(check_public_target("http://site.test:8080/", guard).value().url,
            "http://site.test:8080/");
  EXPECT_EQ(check_public_target("http://127.0.0.2/", guard).error(), kLocalText);
}

TEST(ResolveDestination, ResolutionPastTheDeadlineUsesUpTheBudget) {
  Guard slow{
      [](const std::string&, std::uint16_t port,
         Clock::time_point deadline) -> std::expected<std::vector<SocketAddress>, std::string> {
        // The answer that follows is valid and public but comes no earlier than the deadline. The
        // refusal must therefore come from a look at the clock after the resolver returns.
        std::this_thread::sleep_until(deadline);
        return std::vector<SocketAddress>{{*IpAddress::parse("93.184.216.34"), port}};
      },
      is_public_ip};
  auto url = http::parse_url("http://slow.example/").value();
  EXPECT_EQ(resolve_destination(url, slow, Clock::now() + std::chrono::milliseconds(50)).error(),
            kBudgetText);
}

TEST(SystemResolve, AnswersNumericHosts) {
  // With the largest possible deadline, time cannot be the reason for a failure. The comparison
  // below also demands exactly one address, so a repeated answer would fail.
  auto answer = system_resolve("127.0.0.1", 8080, Clock::time_point::max());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, (std::vector<SocketAddress>{{*IpAddress::parse("127.0.0.1"), 8080}}));
}

}  // namespace
}  // namespace zendrik::public_http
