// Fuzzes page decoding and extraction. The first byte picks the
// Content-Type the body arrives with (the byte stays part of the body); the
// decoded text goes to extract and inner_text, and the raw bytes to the
// link helpers and the query reader. Besides the sanitizers' checks: the
// text is valid UTF-8 and already compact; at most 40 links, each an
// absolute http(s) URL without credentials or fragment, titled in at most
// 300 characters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include "http/url.h"
#include "platform/text.h"
#include "web_content/decode.h"
#include "web_content/extract.h"
#include "web_content/links.h"
#include "web_content/query.h"

namespace {

using namespace zendrik;

constexpr std::string_view kContentTypes[] = {
    "",
    "text/html",
    "text/html; charset=utf-8",
    "text/html; charset=windows-1251",
    "text/html; charset=\"koi8-r\"",
    "text/html; charset=gb18030",
    "text/html; charset=shift_jis",
    "text/html; charset=utf-16be",
    "text/html; charset=x-user-defined",
    "text/html; charset=iso-8859-16",
    "text/html; charset=iso-2022-kr",
    "text/html; charset=big5",
};

// A failed check names its line before the abort, so a crash report says
// which property broke.
void require(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "web_content_fuzz: check failed at line %u\n", static_cast<unsigned>(where.line()));
  std::abort();
}

void check_page(const web_content::ExtractedPage& page) {
  require(platform::is_valid_utf8(page.text));
  require(platform::is_valid_utf8(page.title));
  require(web_content::compact(page.text) == page.text);
  require(page.links.size() <= web_content::kMaxPageLinks);
  for (const auto& link : page.links) {
    const auto url = http::parse_url(link.url);
    require(url.has_value());
    require(http::is_web_scheme(*url) && url->has_authority());
    require(!url->has_userinfo() && !url->has_fragment());
    require(!platform::cut_chars(link.title, web_content::kMaxLinkTitleChars).truncated);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view content_type =
      size == 0 ? "" : kContentTypes[data[0] % std::size(kContentTypes)];

  const std::string text = web_content::decode(bytes, content_type);
  require(platform::is_valid_utf8(text));
  check_page(web_content::extract(text, "https://fuzz.example/dir/page?q=1"));
  const std::string line = web_content::inner_text(text);
  require(platform::is_valid_utf8(line) && line.find('\n') == std::string::npos);

  (void)web_content::attribute(bytes, "href");
  (void)web_content::result_url(bytes);
  const auto base = http::parse_url("https://fuzz.example/dir/page");
  if (const auto link = web_content::source_link(*base, bytes)) {
    const auto url = http::parse_url(*link);
    require(url.has_value() && !url->has_fragment() && !url->has_userinfo());
  }
  if (const auto query = web_content::SearchQuery::parse(bytes)) {
    (void)query->filters();
    (void)query->allows_inner(query->text, std::nullopt, line, line, true);
  }
  return 0;
}
