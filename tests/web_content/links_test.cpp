// Result links, plain web URLs and source links: which links become
// addresses, and which address each becomes.
#include "web_content/links.h"

#include "http/url.h"
#include "lib/json.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zendrik::web_content {
namespace {

using Address = std::optional<std::string>;

// Reads in binary mode so that the bytes arrive unchanged. A file that cannot be opened gives an
// empty string, not an error, so the caller has to check what it gets.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The cases come from a JSON file: each has a name, an href and the address expected from it.
TEST(ResultUrl, UnwrapsEngineLinksAsTheSharedCasesSay) {
  auto fixture = parse_json(read_file(test::fixture("web/result-links.json")));
  ASSERT_TRUE(fixture.has_value()) << fixture.error();
  const auto& cases = fixture->at("cases").as_array();
  // Without this check an empty list would pass, since the loop would compare nothing.
  ASSERT_FALSE(cases.empty());
  for (const auto& entry : cases) {
    const auto& item = entry.as_object();
    // Adds the case name to any failure below, as the compared values alone do not tell which
    // entry they came from.
    SCOPED_TRACE(std::string(item.at("name").as_string()));
    Address expected;
    // An address that is not a string leaves expected empty, which means that result_url must
    // refuse the link.
    if (item.at("address").is_string()) expected = std::string(item.at("address").as_string());
    EXPECT_EQ(result_url(std::string(item.at("href").as_string())), expected);
  }
}

// A plus becomes a space, while "%2B" becomes a real plus that is not decoded again. Broken
// escapes stay as written: in "%%41" the first sign has no two hex digits after it, so only "%41"
// turns into "A". Bytes that are not UTF-8 become U+FFFD, and the cut-off sequence "%E2%82" gives
// one such character, not two.
TEST(PercentDecode, DecodesFormTextAndRepairsBytes) {
  const struct {
    std::string_view text, decoded;
  } cases[] = {
      {"%41%42", "AB"},     {"%c3%A9t%C3%A9", "\u00e9t\u00e9"},
      {"a+b%2B", "a b+"},   {"100%", "100%"},
      {"50%4", "50%4"},     {"%zz%4g", "%zz%4g"},
      {"%%41", "%A"},       {"x%FFy", "x\uFFFDy"},
      {"%E2%82", "\uFFFD"}, {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
  }
}

// Normalising lowers the host, drops a default port, adds the root slash and resolves "..", but
// keeps the fragment, unlike source_link. A user name or a password alone is enough for refusal.
TEST(PublicUrl, AcceptsOnlyPlainWebUrlsNormalised) {
  const std::string long_path = "https://example.com/" + std::string(4096 - 20, 'a');
  ASSERT_EQ(long_path.size(), 4096u);
  const struct {
    std::string text;
    Address url;
  } cases[] = {
      {"https://EXAMPLE.com/Path", "https://example.com/Path"},
      {"HTTP://example.com:80", "http://example.com/"},
      {"https://example.com:8443/a/../b?q#f", "https://example.com:8443/b?q#f"},
      {"https://user@example.com/", std::nullopt},
      {"https://:secret@example.com/", std::nullopt},
      {"ftp://example.com/file", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"/relative/path", std::nullopt},
      {"https:///", std::nullopt},
      {"not a url", std::nullopt},
      {long_path, long_path},
      {long_path + "b", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search::public_url(c.text), c.url) << c.text;
  }
}

// Each link is refused with no page given. Local names count in any letter case and with a final
// dot. Addresses are judged by value, not spelling: 2130706433, 0x7f.1 and 0177.0.0.1 all mean
// 127.0.0.1. Parameter names are compared decoded and without case, so "pass%77ord" is read as
// "password".
TEST(SourceLink, RefusesLocalSecretAndUselessLinks) {
  // 20 characters of prefix and 4077 letters make 4097, one above the limit.
  const std::string long_link = "https://example.com/" + std::string(4096 - 20 + 1, 'a');
  const std::string_view refused[] = {
      "http://localhost/admin",
      "http://LOCALHOST./",
      "http://app.localhost:3000/",
      "http://printer.local/",
      "http://x.local./",
      "http://10.0.0.1/",
      "http://[::1]/",
      "http://[::ffff:192.168.1.1]/",
      "http://0x7f.1/",
      "http://2130706433/",
      "http://0177.0.0.1/",
      "https://example.com/?Token=abc",
      "https://example.com/?access_TOKEN=abc",
      "https://example.com/?sig=abc",
      "https://example.com/?api-key=abc",
      "https://example.com/?X-Amz-Signature=abc",
      "https://example.com/?a=1&token=x&token=",
      "https://example.com/?pass%77ord=1",
      "https://user:pw@example.com/",
      "ftp://example.com/",
      "javascript:alert(1)",
      "mailto:a@example.com",
      "#section",
      "  #section",
      "",
      " \t ",
      "https://exa mple.com/",
      long_link,
  };
  for (std::string_view href : refused) {
    EXPECT_EQ(source_link(std::nullopt, href), std::nullopt) << href;
  }
}

// The page has a query and a fragment of its own, to show that neither leaks into a link:
// "install.html" drops both, and "?lang=ru" replaces the query but keeps the path. The names
// "keyboard" and "monkey" pass although they contain "key". "/etc/x?auth=1" is refused, so the
// parameter check covers relative links as well.
TEST(SourceLink, ResolvesAgainstThePageAndDropsTheFragment) {
  auto page = http::parse_url("https://docs.example.org/guide/intro.html?lang=en#top");
  // The cases dereference page, so the test must stop here if it did not parse.
  ASSERT_TRUE(page.has_value());
  const struct {
    std::string_view href;
    Address link;
  } cases[] = {
      {"install.html#linux", "https://docs.example.org/guide/install.html"},
      {"  ../api/\n", "https://docs.example.org/api/"},
      {"?lang=ru", "https://docs.example.org/guide/intro.html?lang=ru"},
      {"//cdn.example.net/a.pdf", "https://cdn.example.net/a.pdf"},
      {"HTTP://Other.example:80/x#y", "http://other.example/x"},
      {"https://example.com/?keyboard=1&monkey=2", "https://example.com/?keyboard=1&monkey=2"},
      {"https://93.184.215.14/", "https://93.184.215.14/"},
      // An empty "@" holds no credentials: browsers drop it.
      {"https://@example.org/report?utm=1", "https://example.org/report?utm=1"},
      {"https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/",
       "https://xn--e1afmkfd.xn--p1ai/"},
      {"#top", std::nullopt},
      {"/etc/x?auth=1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_link(*page, c.href), c.link) << c.href;
  }
  // Without a page, a relative name has nothing to resolve against.
  EXPECT_EQ(source_link(std::nullopt, "install.html"), std::nullopt);
}

TEST(SourceLink, JudgesAddressesByTheGivenTest) {
  const auto everything = [](const http::IpAddress&) { return true; };
  EXPECT_EQ(source_link(std::nullopt, "http://10.0.0.1/", everything), "http://10.0.0.1/");
  EXPECT_EQ(source_link(std::nullopt, "http://[::1]:8080/", everything), "http://[::1]:8080/");
  // Names are still judged by the name rules.
  EXPECT_EQ(source_link(std::nullopt, "http://localhost/", everything), std::nullopt);
}

}  // namespace
}  // namespace zendrik::web_content
