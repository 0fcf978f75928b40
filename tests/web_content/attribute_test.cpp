// Attribute values read out of raw start-tag text, references decoded.
#include "web_content/links.h"

#include <gtest/gtest.h>

namespace zendrik::web_content {
namespace {

// Two outcomes must stay apart: a name without "=" has no value and gives nullopt, while "=" with
// nothing after it gives an empty string.
TEST(Attribute, ReadsTheFirstValueOfTheName) {
  // An unquoted value runs to a blank or ">", so "/x/y<z" and "/p/" stay whole. A bare name is
  // passed over in favour of a later one with a value, yet an empty value counts as the first. The
  // tag's own name is not an attribute: "<a" has no "a".
  const struct {
    std::string_view tag, name;
    std::optional<std::string> value;
  } cases[] = {
      {R"(<a href="x?a=1&amp;b=2" title="Tom &amp; Jerry">)", "title", "Tom & Jerry"},
      {"<a title='Tom &amp; Jerry'>", "title", "Tom & Jerry"},
      {"<a title=Tom&amp;Jerry>", "title", "Tom&Jerry"},
      {R"(<IMG SRC="/a.png">)", "src", "/a.png"},
      {R"(<img src="/a.png">)", "SRC", "/a.png"},
      {"img src = \t'/a.png' alt=x", "src", "/a.png"},
      {R"(<a title="unterminated >)", "title", "unterminated >"},
      {"<a href=/x/y<z>", "href", "/x/y<z"},
      {"<a href=/p/>", "href", "/p/"},
      {R"(<a title="" title="second">)", "title", ""},
      {"<a title>", "title", std::nullopt},
      {R"(<a title data-title="x">)", "title", std::nullopt},
      {R"(<a title title="x">)", "title", "x"},
      {R"(<a data-title="x">)", "title", std::nullopt},
      {R"(<a title='x"y' alt="z">)", "alt", "z"},
      {"<a title=", "title", ""},
      {"<a title=  ", "title", ""},
      {"<a title  ", "title", std::nullopt},
      {"<a =title=x>", "title", std::nullopt},
      {R"(<a x="1"=title=y>)", "title", "y"},
      {R"(<a/title="x">)", "title", "x"},
      {"<a", "a", std::nullopt},
      {"title=x", "title", "x"},
      {"", "title", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attribute(c.tag, c.name), c.value) << c.tag << " / " << c.name;
  }
}

// Decoding is a single pass: "&amp;amp;" gives "&amp;", not "&".
TEST(Attribute, DecodesKnownReferencesAndKeepsTheRest) {
  // A number may have nine digits at most, leading zeros included: 000000065 is "A", while
  // 0000000065 stays as written. Surrogates and values past U+10FFFF stay too. Names match by
  // exact case and need their semicolon.
  const struct {
    std::string_view raw, decoded;
  } cases[] = {
      {"a&lt;b&gt;c&quot;d&apos;e&#39;f", "a<b>c\"d'e'f"},
      {"no&nbsp;break", "no break"},
      {"&mdash;&ndash;&laquo;&raquo;&hellip;", "\u2014\u2013\u00ab\u00bb\u2026"},
      {"&#1105;&#x451;&#X451;&#x1F600;", "\u0451\u0451\u0451\U0001F600"},
      {"&#x110000;", "&#x110000;"},
      {"&#xD800;", "&#xD800;"},
      {"&#9999999999;", "&#9999999999;"},
      {"&#;&#x;&#12a;", "&#;&#x;&#12a;"},
      {"&AMP;&unknown;&amp", "&AMP;&unknown;&amp"},
      {"&&amp;", "&&"},
      {"&#000000065;", "A"},
      {"&#0000000065;", "&#0000000065;"},
      {"&#999999999;", "&#999999999;"},
      {"a & b; c", "a & b; c"},
      {"&amp;amp;", "&amp;"},
  };
  for (const auto& c : cases) {
    // The raw text is set between double quotes, so no case may contain a literal one.
    const std::string tag = "<x v=\"" + std::string(c.raw) + "\">";
    EXPECT_EQ(attribute(tag, "v"), std::string(c.decoded)) << c.raw;
  }
}

}  // namespace
}  // namespace zendrik::web_content
