/*
 * Pins case folding to the 26 ASCII letters, at compile time for single characters and at run time
 * for strings and comparisons. Bytes outside those letters must come back unchanged, so UTF-8 text
 * survives folding.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace zendrik::platform {
namespace {

static_assert(ascii_lower('A') == 'a' && ascii_lower('Z') == 'z' && ascii_lower('a') == 'a');
// The direct neighbours of the capitals, 0x40 and 0x5B, catch a range that is off by one.
static_assert(ascii_lower('@') == '@' && ascii_lower('[') == '[');
static_assert(ascii_upper('a') == 'A' && ascii_upper('z') == 'Z' && ascii_upper('A') == 'A');
static_assert(ascii_upper('`') == '`' && ascii_upper('{') == '{');

TEST(AsciiCase, FoldsAsciiLettersOnly) {
  EXPECT_EQ(ascii_lower("Content-Type: TEXT/Html; Q=0.9"), "content-type: text/html; q=0.9");
  EXPECT_EQ(ascii_upper("post /Path?x=1"), "POST /PATH?X=1");
  // Bytes of other characters are never touched ("Ä", "ä", "Я", "я").
  EXPECT_EQ(ascii_lower("\xC3\x84\xD0\xAF"), "\xC3\x84\xD0\xAF");
  EXPECT_EQ(ascii_upper("\xC3\xA4\xD1\x8F"), "\xC3\xA4\xD1\x8F");
  EXPECT_EQ(ascii_lower(""), "");
  // The explicit length is needed because a view built from the bare literal would end at the NUL.
  EXPECT_EQ(ascii_lower(std::string_view("A\0B", 3)), std::string_view("a\0b", 3));
  // The ranges are tested on the int, as a char above 127 may be negative. For 65 the expected
  // lower form is 97; 200 stays as it is.
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<char>(c);
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    EXPECT_EQ(ascii_lower(byte), upper ? static_cast<char>(c + 32) : byte) << c;
    EXPECT_EQ(ascii_upper(byte), lower ? static_cast<char>(c - 32) : byte) << c;
  }
}

TEST(AsciiCase, ComparesIgnoringAsciiCase) {
  const std::tuple<std::string_view, std::string_view, bool> rows[] = {
      {"Transfer-Encoding", "transfer-encoding", true},
      {"BEARER", "bearer", true},
      {"", "", true},
      {"none", "non", false},
      {"none", "nonE ", false},
      {"a", "b", false},
      {"@", "`", false},                // 0x40 and 0x60 differ by 32 but are not letters
      {"\xC3\x84", "\xC3\xA4", false},  // "Ä" and "ä"
      {"\xE2\x84\xAA", "k", false},     // the Kelvin sign
  };
  for (const auto& [a, b, equal] : rows) {
    EXPECT_EQ(equals_ignoring_ascii_case(a, b), equal) << a << " / " << b;
    // Swapped arguments must give the same answer, also when the lengths differ.
    EXPECT_EQ(equals_ignoring_ascii_case(b, a), equal) << b << " / " << a;
  }
}

}  // namespace
}  // namespace zendrik::platform
