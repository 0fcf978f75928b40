// Which encoding a page is decoded with, and the decoders our own code
// carries (x-user-defined, ISO-8859-16, "replacement"). The ICU-backed
// encodings are checked against Node's TextDecoder by decode_oracle.mjs.
#include <gtest/gtest.h>

#include <string>

#include "web_content/decode.h"

namespace zendrik::web_content {
namespace {

// "Привет" in three encodings.
const std::string kUtf8Word = "Привет";
// One byte per letter. Read as UTF-8, each of the six bytes is a lead byte without its
// continuation, so a wrong choice shows as six U+FFFD.
const std::string kCp1251Word = "\xCF\xF0\xE8\xE2\xE5\xF2";
const std::string kKoi8Word = "\xF0\xD2\xC9\xD7\xC5\xD4";

struct ChoiceCase {
  const char* name;
  std::string body;
  std::string content_type;
  std::string text;
};

// The expected texts repeat this markup, because decoding changes bytes to text and leaves tags in
// place.
std::string meta(std::string_view charset) {
  return "<html><head><meta charset=\"" + std::string(charset) + "\"></head><body>";
}

// The order is byte order mark, header, meta, then UTF-8. A header charset that is empty or
// unknown still ends the search with UTF-8; the meta is consulted only when the header names no
// charset.
TEST(Decode, ChoosesTheEncodingAsBrowsersDo) {
  // Fills the searched 4096 bytes exactly, so the meta begins just past them.
  const std::string padding(4096, ' ');
  // Bodies with zero bytes pass their length, or the string would end at the first zero: mark, "h"
  // and "i" in UTF-16 are 6 bytes. In the malformed case the stray C3 gives one U+FFFD and keeps
  // the "(" after it, and the cut-off F0 9F 98 gives one, not three.
  const ChoiceCase cases[] = {
      {"utf-8 mark beats the header", "\xEF\xBB\xBF" + kUtf8Word, "text/html; charset=windows-1251",
       kUtf8Word},
      {"utf-16le mark beats the header", std::string("\xFF\xFEh\0i\0", 6),
       "text/html; charset=koi8-r", "hi"},
      {"utf-16be mark beats the meta", std::string("\xFE\xFF\0h\0i", 6), "", "hi"},
      {"quoted mixed-case header", kKoi8Word, "text/html; ChArSeT=\"KOI8-R\"", kUtf8Word},
      {"single-quoted header", kKoi8Word, "text/html;charset='koi8-r' ; q=1", kUtf8Word},
      {"first charset parameter wins", kKoi8Word, "text/html; charset=koi8-r; charset=utf-8",
       kUtf8Word},
      {"empty header label is utf-8 despite the meta", meta("windows-1251") + kUtf8Word,
       "text/html; charset=", meta("windows-1251") + kUtf8Word},
      {"unknown header label is utf-8 despite the meta", meta("windows-1251") + kUtf8Word,
       "text/html; charset=klingon", meta("windows-1251") + kUtf8Word},
      {"blank before '=' is no charset", meta("windows-1251") + kCp1251Word,
       "text/html; charset =koi8-r", meta("windows-1251") + kUtf8Word},
      {"meta within the first 4096 bytes", meta("windows-1251") + kCp1251Word, "text/html",
       meta("windows-1251") + kUtf8Word},
      {"meta after the first 4096 bytes is not seen", padding + meta("windows-1251") + kCp1251Word,
       "", padding + meta("windows-1251") + "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"header utf-16 without a mark is little-endian", std::string("h\0i\0", 4),
       "text/plain; charset=utf-16", "hi"},
      {"replacement label, non-empty body", "abc", "text/html; charset=iso-2022-kr", "\uFFFD"},
      {"replacement label, empty body", "", "text/html; charset=hz-gb-2312", ""},
      {"utf-16 meta on an ascii page is utf-8", meta("utf-16le") + kUtf8Word, "",
       meta("utf-16le") + kUtf8Word},
      {"x-user-defined meta is windows-1252", meta("x-user-defined") + "\x80", "",
       meta("x-user-defined") + "€"},
      {"x-user-defined header keeps its meaning", "A\x80\xFF", "text/html; charset=x-user-defined",
       "A\uF780\uF7FF"},
      {"malformed utf-8 becomes U+FFFD", "a\xC3(b\xF0\x9F\x98", "", "a\uFFFD(b\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.body, c.content_type), c.text) << c.name;
  }
}

// The label comes back as written, blanks inside the quotes included; trimming is left to the
// label lookup. The value starts after the first "=", so "a=b" keeps its own.
TEST(Decode, HeaderCharsetReadsOnlyAWholeParameterName) {
  EXPECT_EQ(header_charset("text/html; charset=\" utf-8 \""), " utf-8 ");
  EXPECT_EQ(header_charset("text/html; xcharset=koi8-r"), std::nullopt);
  EXPECT_EQ(header_charset("text/html; charset koi8-r"), std::nullopt);
  EXPECT_EQ(header_charset("charset=a=b"), "a=b");
  EXPECT_EQ(header_charset(""), std::nullopt);
}

// The found entry carries the canonical name, here "koi8-r" for the alias "koi8_r". Space, tab and
// newline are trimmed at the ends, but a vertical tab is not, and a blank inside the label is not
// removed.
TEST(Decode, LabelsMatchWithoutCaseAndSurroundingBlanks) {
  const Encoding* encoding = encoding_for_label(" \tKoI8_r\n");
  ASSERT_NE(encoding, nullptr);
  EXPECT_EQ(encoding->name, "koi8-r");
  EXPECT_EQ(encoding_for_label("koi8 r"), nullptr);
  EXPECT_EQ(encoding_for_label("utf-8\v"), nullptr);
}

TEST(Decode, DecodersOfOurOwn) {
  const Encoding* user_defined = encoding_for_label("x-user-defined");
  const Encoding* romanian = encoding_for_label("iso-8859-16");
  ASSERT_NE(user_defined, nullptr);
  ASSERT_NE(romanian, nullptr);
  std::string all_bytes;
  // Feeds in each byte value once, zero included.
  for (int byte = 0; byte < 256; ++byte) all_bytes += static_cast<char>(byte);
  std::string expected_user_defined;
  for (int byte = 0; byte < 0x80; ++byte) expected_user_defined += static_cast<char>(byte);
  // The upper half maps to byte plus 0xF700, so 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
  for (char32_t cp = 0xF780; cp <= 0xF7FF; ++cp) {
    // These code points all take three bytes in UTF-8, written out by hand so that the expectation
    // does not lean on the code under test: U+F780 is EF 9E 80.
    expected_user_defined += static_cast<char>(0xE0 | (cp >> 12));
    expected_user_defined += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    expected_user_defined += static_cast<char>(0x80 | (cp & 0x3F));
  }
  EXPECT_EQ(decode_with(*user_defined, all_bytes), expected_user_defined);
  // The letters ISO-8859-16 has where ISO-8859-1 has others, and C1
  // controls and Latin-1 letters where they agree.
  EXPECT_EQ(decode_with(*romanian, "\xA4\xAA\xBA\xDE\xFE\xA1\xC0\x80"), "€ȘșȚțĄÀ\u0080");
}

}  // namespace
}  // namespace zendrik::web_content
