#include "platform/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zendrik::platform {
namespace {

struct DecodeRow {
  std::string_view bytes;
  char32_t code_point;  // U+FFFD for ill-formed rows
  std::size_t length;
  bool well_formed;
  bool cut_short;
};

constexpr char32_t kBad = kReplacementCharacter;

TEST(Utf8Decode, TakesOneSequenceOrOneMaximalIllFormedSubpart) {
  const DecodeRow rows[] = {
      // Well-formed, one to four bytes, at both ends of each range.
      {"A", U'A', 1, true, false},
      {std::string_view("\0", 1), 0, 1, true, false},
      {"\x7F", 0x7F, 1, true, false},
      {"\xC2\x80", 0x80, 2, true, false},
      {"\xDF\xBF", 0x7FF, 2, true, false},
      {"\xE0\xA0\x80", 0x800, 3, true, false},
      {"\xED\x9F\xBF", 0xD7FF, 3, true, false},
      {"\xEE\x80\x80", 0xE000, 3, true, false},
      {"\xEF\xBF\xBD", 0xFFFD, 3, true, false},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true, false},
      {"\xF0\x90\x80\x80", 0x10000, 4, true, false},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true, false},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true, false},
      {"\xD0\x9Fx", 0x41F, 2, true, false},  // stops after the sequence
      // Bytes that start no sequence.
      {"\x80", kBad, 1, false, false},
      {"\xBF\x80", kBad, 1, false, false},
      {"\xFE", kBad, 1, false, false},
      {"\xFF", kBad, 1, false, false},
      // Overlongs: ill-formed at the lead byte or at the second byte.
      {"\xC0\x80", kBad, 1, false, false},
      {"\xC1\xBF", kBad, 1, false, false},
      {"\xE0\x80\x80", kBad, 1, false, false},
      {"\xE0\x9F\xBF", kBad, 1, false, false},
      {"\xF0\x80\x80\x80", kBad, 1, false, false},
      {"\xF0\x8F\xBF\xBF", kBad, 1, false, false},
      // Surrogates.
      {"\xED\xA0\x80", kBad, 1, false, false},
      {"\xED\xBF\xBF", kBad, 1, false, false},
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", kBad, 1, false, false},
      {"\xF5\x80\x80\x80", kBad, 1, false, false},
      {"\xF7\xBF\xBF\xBF", kBad, 1, false, false},
      {"\xF8\x88\x80\x80\x80", kBad, 1, false, false},
      // A sequence broken by a byte that cannot continue it: the subpart
      // ends before that byte.
      {"\xC2x", kBad, 1, false, false},
      {"\xE2\x82x", kBad, 2, false, false},
      {"\xE2\x82\xC2\xA2", kBad, 2, false, false},
      {"\xF0\x9F\x98x", kBad, 3, false, false},
      {"\xF1\x80\x80\xE1", kBad, 3, false, false},
      // Truncated by the end of the text: well-formed so far.
      {"\xC2", kBad, 1, false, true},
      {"\xE0", kBad, 1, false, true},
      {"\xE2\x82", kBad, 2, false, true},
      {"\xF0\x9F", kBad, 2, false, true},
      {"\xF0\x9F\x98", kBad, 3, false, true},
      {"\xF4\x8F\xBF", kBad, 3, false, true},
      // Truncated, but ill-formed before the end: not cut short.
      {"\xE0\x80", kBad, 1, false, false},
      {"\xF4\x90", kBad, 1, false, false},
  };
  for (const DecodeRow& row : rows) {
    const Utf8Decoded d = decode_utf8_at(row.bytes, 0);
    const auto hex = ::testing::PrintToString(row.bytes);
    EXPECT_EQ(d.code_point, row.code_point) << hex;
    EXPECT_EQ(d.length, row.length) << hex;
    EXPECT_EQ(d.well_formed, row.well_formed) << hex;
    EXPECT_EQ(d.cut_short, row.cut_short) << hex;
    EXPECT_EQ(is_valid_utf8(row.bytes.substr(0, row.length)), row.well_formed) << hex;
    if (!row.well_formed) {
      EXPECT_FALSE(is_valid_utf8(row.bytes)) << hex;
    }
  }
}

TEST(Utf8Decode, DecodesAtAnOffset) {
  const std::string_view text = "a\xC3\xA9\xE2\x82";
  EXPECT_EQ(decode_utf8_at(text, 0).code_point, U'a');
  const Utf8Decoded e_acute = decode_utf8_at(text, 1);
  EXPECT_EQ(e_acute.code_point, 0xE9u);
  EXPECT_EQ(e_acute.length, 2u);
  const Utf8Decoded tail = decode_utf8_at(text, 3);
  EXPECT_FALSE(tail.well_formed);
  EXPECT_TRUE(tail.cut_short);
  EXPECT_EQ(tail.length, 2u);
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(LossyUtf8, OneReplacementPerMaximalInvalidSubpart) {
  struct Row {
    std::string_view bytes;
    std::string_view text;
  } rows[] = {
      {"plain", "plain"},
      {"\xD0\x9F", "\xD0\x9F"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xE2\x82", "\uFFFD"},  // a character cut short
      {"\xE2\x82"
       "x",
       "\uFFFD"
       "x"},
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong: two subparts
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\x80\x80", "\uFFFD\uFFFD"},
  };
  for (const Row& row : rows) EXPECT_EQ(lossy_utf8(row.bytes), row.text);
}

// The examples of U+FFFD substitution in the Unicode Standard (chapter 3,
// "U+FFFD Substitution of Maximal Subparts"), which the WHATWG decoder
// follows too.
TEST(LossyUtf8, FollowsTheUnicodeStandardsExamples) {
  struct Row {
    std::string_view bytes;
    std::string_view text;
  } rows[] = {
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a\uFFFD\uFFFD\uFFFD"
       "b\uFFFD"
       "c\uFFFD\uFFFD"
       "d"},
      {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82"
       "A",
       "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"
       "A"},
      {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF"
       "A",
       "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"
       "A"},
      {"\xF4\x91\x92\x93\xFF"
       "A\x80\xBF"
       "B",
       "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"
       "A\uFFFD\uFFFD"
       "B"},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF"
       "A",
       "\uFFFD\uFFFD\uFFFD\uFFFD"
       "A"},
  };
  for (const Row& row : rows) EXPECT_EQ(lossy_utf8(row.bytes), row.text);
}

TEST(LossyUtf8, LeavesWellFormedTextAlone) {
  for (std::string_view text :
       {std::string_view(), std::string_view("a\0b", 3), std::string_view("\xEF\xBF\xBD"),
        std::string_view("\xF4\x8F\xBF\xBF \xD0\x9F\xD1\x80\xD0\xB8")}) {
    EXPECT_EQ(lossy_utf8(text), text);
  }
}

// Each sequence placed so that it starts at every offset around the 32- and
// 64-byte blocks the vector check takes, inside ASCII and inside Cyrillic
// text, and at the very end: the answer never depends on where it falls.
TEST(IsValidUtf8, AnswersTheSameWhereverTheSequenceFalls) {
  const struct {
    std::string_view bytes;
    bool valid;
  } rows[] = {
      {"\xD0\x9F", true},
      {"\xDF\xBF", true},
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},
      {"\xEE\x80\x80", true},
      {"\xEF\xBF\xBF", true},
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xF3\xBF\xBF\xBF", true},
      // Stray continuations, bytes that start nothing.
      {"\x80", false},
      {"\xBF\xBF", false},
      {"\xD0\x9F\x80", false},
      {"\xE2\x82\xAC\x80", false},
      {"\xF0\x9F\x98\x80\x80", false},
      {"\xFE", false},
      {"\xFF", false},
      // Truncated sequences.
      {"\xC2", false},
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xE2\x82x", false},
      {"\xF0\x9F\x98\xC2\xA2", false},
      // Overlongs.
      {"\xC0\x80", false},
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},
      {"\xF0\x8F\xBF\xBF", false},
      // Surrogates, and code points above U+10FFFF.
      {"\xED\xA0\x80", false},
      {"\xED\xBF\xBF", false},
      {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false},
      {"\xF8\x88\x80\x80\x80", false},
  };
  for (const std::string filler : {"a", "\xD1\x8F"}) {
    for (const auto& row : rows) {
      for (std::size_t before = 0; before < 100; ++before) {
        for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{70}}) {
          std::string text;
          while (text.size() < before) text += filler;
          text += row.bytes;
          for (std::size_t i = 0; i < after; ++i) text += 'z';
          const auto where = ::testing::PrintToString(row.bytes) + " after " +
                             std::to_string(text.size() - after - row.bytes.size()) + " bytes, " +
                             std::to_string(after) + " after it";
          ASSERT_EQ(is_valid_utf8(text), row.valid) << where;
          ASSERT_EQ(is_valid_utf8_scalar(text), row.valid) << where;
        }
      }
    }
  }
}

// Valid mixed text with one byte changed, or cut at a random length: the
// vector check and the one sequence at a time agree on every case.
TEST(IsValidUtf8, VectorAndScalarChecksAgree) {
  const std::string_view pieces[] = {"a",
                                     "\n",
                                     "\xD0\x96",
                                     "\xE2\x82\xAC",
                                     "\xF0\x9F\x98\x80",
                                     "\xEF\xBF\xBD",
                                     "\xF4\x8F\xBF\xBF"};
  std::mt19937 random(12345);
  int invalid = 0;
  for (int round = 0; round < 20'000; ++round) {
    std::string text;
    const std::size_t length = random() % 300;
    while (text.size() < length) text += pieces[random() % std::size(pieces)];
    ASSERT_TRUE(is_valid_utf8(text)) << ::testing::PrintToString(text);
    if (text.empty()) continue;
    if (round % 2 == 0) {
      text[random() % text.size()] = static_cast<char>(random() & 0xFF);
    } else {
      text.resize(random() % (text.size() + 1));
    }
    const bool expected = is_valid_utf8_scalar(text);
    invalid += !expected;
    ASSERT_EQ(is_valid_utf8(text), expected) << ::testing::PrintToString(text);
  }
  EXPECT_GT(invalid, 1000);  // the changes did break many of the texts
}

}  // namespace
}  // namespace zendrik::platform
