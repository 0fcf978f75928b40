#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zendrik::platform {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  const std::pair<const char*, const char*> rows[] = {
      {" \t a b \r\n", "a b"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},      // U+3000, U+00A0
      {"\xC2\x85x\xE2\x80\xA8", "x"},      // U+0085, U+2028
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B is not White_Space
      {"\xff x \xfe", "\xff x \xfe"},      // invalid bytes are never trimmed
      {" \xC2", "\xC2"},                   // nor a truncated sequence
      {"\x1C x", "\x1C x"},                // isspace() would say yes
  };
  for (const auto& [text, trimmed] : rows) EXPECT_EQ(trim(text), trimmed) << text;
  EXPECT_EQ(trim_start("  x  "), "x  ");
  EXPECT_EQ(trim_end("  x  "), "  x");
}

TEST(Text, CollapsesUnicodeWhiteSpaceRuns) {
  const std::pair<const char*, const char*> rows[] = {
      {"  a \n\t b  ", "a b"},
      {"a\xC2\xA0\xE3\x80\x80"
       "b",
       "a b"},                                 // U+00A0, U+3000
      {"a\xE2\x80\x8B b", "a\xE2\x80\x8B b"},  // U+200B is not White_Space
      {"\xff \xfe", "\xff \xfe"},              // invalid bytes are kept as they are
      {" \r\n ", ""},
  };
  for (const auto& [text, collapsed] : rows)
    EXPECT_EQ(collapse_white_space(text), collapsed) << text;
}

TEST(Text, BlankAndValidUtf8) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\n\xE2\x80\x89"));
  EXPECT_FALSE(is_blank(" \xff "));
  EXPECT_FALSE(is_blank(" . "));
  const std::pair<const char*, bool> rows[] = {
      {"plain", true},     {"\xC3\xA9", true},      {"\xF0\x9F\x98\x80", true},
      {"\xC0\x80", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
      {"\xE2\x82", false}, {"\x80", false},
  };
  for (const auto& [bytes, valid] : rows) EXPECT_EQ(is_valid_utf8(bytes), valid) << bytes;
}

TEST(Text, CutCharsCountsWholeCharactersAndIllFormedBytesAsOne) {
  struct Row {
    std::string text;
    std::size_t max;
    std::string prefix;
    bool truncated;
  };
  const Row rows[] = {
      {"abcdef", 3, "abc", true},
      {"abc", 3, "abc", false},  // cut exactly at the end
      {"abc", 10, "abc", false},
      {"", 0, "", false},
      {"abc", 0, "", true},
      {"жёлтый", 2, "жё", true},
      {"a😀b", 2, "a😀", true},
      // A stray continuation byte and a byte that starts nothing count one
      // each.
      {"\x80\xFF"
       "ab",
       2, "\x80\xFF", true},
      {"a\xC3(b", 2, "a\xC3", true},
      // A sequence cut short at the end is one character, and the cut never
      // reads past it.
      {"ab\xE2\x82", 3, "ab\xE2\x82", false},
      {"ab\xE2\x82", 2, "ab", true},
      {"\xF0\x9F\x98", 1, "\xF0\x9F\x98", false},
  };
  for (const auto& row : rows) {
    const CutChars cut = cut_chars(row.text, row.max);
    EXPECT_EQ(cut.prefix, row.prefix) << row.text << " / " << row.max;
    EXPECT_EQ(cut.truncated, row.truncated) << row.text << " / " << row.max;
  }
  // The prefix points into the text it was cut from.
  const std::string source = "ёж";
  EXPECT_EQ(cut_chars(source, 1).prefix.data(), source.data());
  // A view that ends inside a sequence stops at its own end, not at the
  // bytes of the buffer after it.
  const std::string euro = "ab\xE2\x82\xAC";
  EXPECT_EQ(cut_chars(std::string_view(euro).substr(0, 4), 5).prefix.size(), 4u);
}

// Long texts, whose cut is found a block of bytes at a time when they are
// well-formed: at every limit the cut is the one decoding character by
// character gives, with characters of every width and an ill-formed byte at
// the start, in the middle (a sequence broken off) or at the end.
TEST(Text, CutCharsOfLongTextsIsTheCharacterByCharacterCut) {
  const auto decoded_cut = [](std::string_view text, std::size_t max) {
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size(); ++count) {
      if (count == max) return CutChars{text.substr(0, at), true};
      at += decode_utf8_at(text, at).length;
    }
    return CutChars{text, false};
  };
  std::string mixed;
  for (int i = 0; i < 40; ++i) mixed += "a\u0436\u00eb\u20ac\U0001F600 ";  // 1, 2, 2, 3, 4, 1 bytes
  const std::string texts[] = {
      mixed,          "\x80" + mixed,         mixed.substr(0, 200) + "\xE2\x82" + mixed.substr(200),
      mixed + "\xFF", mixed + "\xF0\x9F\x98",
  };
  for (const auto& text : texts) {
    for (std::size_t max = 0; max <= text.size() + 1; ++max) {
      const CutChars cut = cut_chars(text, max);
      const CutChars expected = decoded_cut(text, max);
      ASSERT_EQ(cut.prefix.size(), expected.prefix.size()) << max << " of " << text.size();
      ASSERT_EQ(cut.truncated, expected.truncated) << max << " of " << text.size();
    }
  }
}

// Counting agrees with cutting: the count of a text is the limit at which
// cut_chars first keeps it whole, for well-formed and ill-formed texts.
TEST(Text, CountCharsCountsAsCutCharsCuts) {
  std::string mixed;
  for (int i = 0; i < 40; ++i) mixed += "a\u0436\u00eb\u20ac\U0001F600 ";  // 6 characters
  const std::pair<std::string, std::size_t> rows[] = {
      {"", 0},
      {"жёлтый", 6},
      {"a😀b", 3},
      {"\x80\xFF"
       "ab",
       4},
      {"ab\xE2\x82", 3},
      {mixed, 240},
      {mixed.substr(0, 200) + "\xE2\x82" + mixed.substr(200), 241},
  };
  for (const auto& [text, count] : rows) {
    EXPECT_EQ(count_chars(text), count) << text;
    EXPECT_FALSE(cut_chars(text, count).truncated) << text;
    if (count > 0) {
      EXPECT_TRUE(cut_chars(text, count - 1).truncated) << text;
    }
  }
}

TEST(Text, Utf16LengthCountsAsAPageStringDoes) {
  const std::pair<std::string_view, std::size_t> rows[] = {
      {"", 0},
      {"plain\r\n", 7},
      {"\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C", 5},  // Съешь
      {"\xE2\x82\xAC\xEF\xBF\xBD", 2},                  // € U+FFFD
      {"a\xF0\x9F\x98\x80"
       "b",
       4},  // a, a surrogate pair, b
  };
  for (const auto& [text, units] : rows) EXPECT_EQ(utf16_length(text), units) << text;
}

// Pieces in, forwarded texts out, then what flush() gives at the end.
TEST(Text, WholeCharactersWaitOnlyForACharacterCutAtTheEnd) {
  struct Row {
    std::vector<std::string> pieces;
    std::vector<std::string> forwarded;
    std::string flushed;
  };
  const Row rows[] = {
      {{"ab", "c"}, {"ab", "c"}, ""},
      {{"<\xE2\x82", "\xAC>"}, {"<", "\xE2\x82\xAC>"}, ""},  // U+20AC over two pieces
      {{"\xF0", "\x9F", "\x98", "\x80"}, {"", "", "", "\xF0\x9F\x98\x80"}, ""},
      {{"a\xFF"
        "b"},
       {"a\xEF\xBF\xBD"
        "b"},
       ""},                                                  // invalid: U+FFFD
      {{"\xFF\xE2\x82"}, {"\xEF\xBF\xBD\xEF\xBF\xBD"}, ""},  // invalid first: all
      {{"x\xE2\x82"}, {"x"}, "\xEF\xBF\xBD"},                // tail flushed
      {{"\xE2\x28"}, {"\xEF\xBF\xBD("}, ""},                 // not a cut: sent
  };
  for (const auto& row : rows) {
    WholeCharacters characters;
    std::vector<std::string> forwarded;
    for (const auto& piece : row.pieces) forwarded.push_back(characters.push(piece));
    EXPECT_EQ(forwarded, row.forwarded) << row.pieces.front();
    EXPECT_EQ(characters.flush(), row.flushed) << row.pieces.front();
    EXPECT_EQ(characters.flush(), "");
  }
  WholeCharacters dropped;
  EXPECT_EQ(dropped.push("a\xE2"), "a");
  dropped.drop();
  EXPECT_EQ(dropped.flush(), "");
}

}  // namespace
}  // namespace zendrik::platform
