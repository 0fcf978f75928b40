#include "http/url.h"

#include <gtest/gtest.h>

namespace zendrik::http {
namespace {

TEST(ParseUrl, CanonicalFormOfTheHost) {
  struct Row {
    const char* text;
    const char* canonical;
  } rows[] = {
      {"HTTPS://Example.COM", "https://example.com/"},
      {"  http://example.com/a b?q=<x>#frag\t", "http://example.com/a%20b?q=%3Cx%3E#frag"},
      {"http://exa\tmple.com/", "http://example.com/"},
      {"http://example.com:80/x", "http://example.com/x"},
      {"https://example.com:443", "https://example.com/"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"http://example.com:/", "http://example.com/"},
      {"http://example.com./", "http://example.com./"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"http://example.com/a/./b/../c", "http://example.com/a/c"},
      // Every IPv4 spelling a browser accepts becomes the dotted quad.
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
      {"http://[0:0::FFFF:10.0.0.1]/", "http://[::ffff:10.0.0.1]/"},
      // International names go to ASCII, as libcurl and DNS want them.
      {"http://Пример.РФ/путь", "http://xn--e1afmkfd.xn--p1ai/%D0%BF%D1%83%D1%82%D1%8C"},
      {"http://%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.%D1%80%D1%84/",
       "http://xn--e1afmkfd.xn--p1ai/"},
      // UTS #46 as in browsers: symbols and compatibility forms too.
      {"http://\u2615.us/", "http://xn--53h.us/"},
      {"http://\uFB01.example/", "http://fi.example/"},
      {"http://fa\u00DF.de/", "http://xn--fa-hia.de/"},
      // Escapes in the path stay escapes; dot segments go, escaped or not.
      {"http://example.com/a%2Fb/%7e/%2e%2E/c", "http://example.com/a%2Fb/c"},
      {"http://example.com", "http://example.com/"},
      {"ftp://files.example.com/x", "ftp://files.example.com/x"},
      // A name that starts like an address stays a name.
      {"http://1.2.3.4.nip.io:8080/x", "http://1.2.3.4.nip.io:8080/x"},
      {"http://u:p@1.2.3.4x/", "http://u:p@1.2.3.4x/"},
      // Empty user information is dropped, an empty password too.
      {"https://@example.org/report", "https://example.org/report"},
      {"https://:@example.org/", "https://example.org/"},
      {"https://user:@example.org/", "https://user@example.org/"},
      {"https://:pw@example.org/", "https://:pw@example.org/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto url = parse_url(row.text);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->buffer(), row.canonical);
  }
}

TEST(ParseUrl, Refusals) {
  for (const char* text : {"", "example.com/path", "/relative", "http://1.2.3.4.5/",
                           "http://256.0.0.1/", "http://0x100000000/", "http://1.2.3.09/",
                           "http://exa mple.com/", "http://example.com:65536/", "http://[v1.x]/",
                           "http://xn--a%00.com/", "http://xn--a.com/", "http://a\u200Db.com/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_url(text).has_value());
  }
  EXPECT_FALSE(parse_url(std::string_view("http://127.0.0.1/\0x", 19)).has_value());
  EXPECT_FALSE(parse_url("http://a.example/\x01x").has_value());
}

TEST(ParseUrl, HostViews) {
  auto url = parse_url("http://user:pw@LOCALHOST.:8080/p?secret=1#f").value();
  EXPECT_EQ(rule_host(url), "localhost");
  EXPECT_EQ(host_for_connection(url), "localhost.");
  EXPECT_EQ(effective_port(url), 8080);
  EXPECT_EQ(origin_of(url), "http://localhost.:8080");
  EXPECT_EQ(redacted(url), "http://localhost.:8080/p");
  EXPECT_FALSE(host_address(url).has_value());
  EXPECT_FALSE(host_address(parse_url("http://1.2.3.4.nip.io/").value()).has_value());
  EXPECT_EQ(host_address(parse_url("http://0x7f.1/").value()), IpAddress::parse("127.0.0.1"));

  auto v6 = parse_url("https://[::1]/").value();
  EXPECT_EQ(host_address(v6), IpAddress::parse("::1"));
  EXPECT_EQ(host_for_connection(v6), "[::1]");
  EXPECT_EQ(effective_port(v6), 443);
  EXPECT_EQ(effective_port(parse_url("ftp://x/").value()), std::nullopt);
}

TEST(QueryParameters, ReadAsAFormWithTheLastOfARepeatedName) {
  const auto url =
      parse_url("http://127.0.0.1:9/cb?state=a&code=x%2By+z&state=b&flag&empty=").value();
  const std::map<std::string, std::string> expected{
      {"code", "x+y z"}, {"empty", ""}, {"flag", ""}, {"state", "b"}};
  EXPECT_EQ(query_parameters(url), expected);
  EXPECT_TRUE(query_parameters(parse_url("http://127.0.0.1/cb").value()).empty());
}

TEST(QueryPairs, EveryPairInOrderFormDecoded) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* url;
    Pairs pairs;
  } rows[] = {
      {"http://x/?token=a&Token=&token=b", {{"token", "a"}, {"Token", ""}, {"token", "b"}}},
      {"http://x/?a+b=c%2Bd&%41=%zz&flag", {{"a b", "c+d"}, {"A", "%zz"}, {"flag", ""}}},
      {"http://x/?#top", {{"", ""}}},
      {"http://x/?&", {{"", ""}, {"", ""}}},
      {"http://x/?a=b=c#d=e", {{"a", "b=c"}}},
      {"http://x/#?a=b", {}},
      {"http://x/", {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(query_pairs(parse_url(row.url).value()), row.pairs) << row.url;
  }
}

TEST(ResolveReference, AgainstTheBase) {
  auto base = parse_url("http://a.example/dir/page?q=1").value();
  struct Row {
    const char* reference;
    const char* resolved;
  } rows[] = {
      {"/other", "http://a.example/other"},
      {"next", "http://a.example/dir/next"},
      {"?x=2", "http://a.example/dir/page?x=2"},
      {"//B.example/x", "http://b.example/x"},
      {"/\\b.example/x", "http://b.example/x"},
      {"https://c.example:443/", "https://c.example/"},
      {"../up with space", "http://a.example/up%20with%20space"},
      {"a%2Fb/../c", "http://a.example/dir/c"},
      {"x/%2e%2e/%2E/y", "http://a.example/dir/y"},
      {"http:other", "http://a.example/dir/other"},
      {"", "http://a.example/dir/page?q=1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reference);
    auto url = resolve_reference(base, row.reference);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->buffer(), row.resolved);
  }
  EXPECT_FALSE(resolve_reference(base, "http://[bad/").has_value());
}

TEST(IpAddress, ParseAndPrint) {
  EXPECT_EQ(IpAddress::parse("10.0.0.1")->to_string(), "10.0.0.1");
  EXPECT_EQ(IpAddress::parse("::FFFF:10.0.0.1")->to_string(), "::ffff:10.0.0.1");
  EXPECT_EQ(IpAddress::parse("::ffff:10.0.0.1")->mapped_v4(), IpAddress::parse("10.0.0.1"));
  EXPECT_EQ(IpAddress::parse("::1.2.3.4")->mapped_v4(), std::nullopt);
  EXPECT_FALSE(IpAddress::parse("10.0.0.1.").has_value());
  EXPECT_FALSE(IpAddress::parse("[::1]").has_value());
  EXPECT_EQ((SocketAddress{*IpAddress::parse("::1"), 443}).to_string(), "[::1]:443");
}

}  // namespace
}  // namespace zendrik::http
