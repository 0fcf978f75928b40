// The text rules of the memory index: message text, tidy and pieces.
#include <gtest/gtest.h>

#include <string>

#include <boost/json/parse.hpp>

#include "memory_store/text_rules.h"

namespace zendrik::memory_store {
namespace {

std::string text_of(std::string_view message_json) {
  return message_text(boost::json::parse(message_json));
}

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(MessageText, MarkupSourcesAndTypes) {
  struct Case {
    const char* message;
    const char* text;
  };
  const Case cases[] = {
      {R"({"content":"<think>plan</think>Answer"})", "Answer"},
      {R"({"content":"Hello <zendrik-card id=\"1\">x</zendrik-card> world"})", "Hello world"},
      // Self-closing: the tag name keeps the slash, no closing tag exists.
      {R"({"content":"Intro <zendrik-note/> tail"})", "Intro"},
      {R"({"content":"Intro <think>never closed"})", "Intro"},
      // The first closing tag ends the block.
      {R"({"content":"<think>a<think>b</think>c</think>d"})", "c</think>d"},
      {R"({"content":"<Think>kept</Think>"})", "<Think>kept</Think>"},
      // The closing search starts at the opening "<", so "<think>" and its
      // name's closing tag must both follow it.
      {R"({"content":"x</think> <think>y</think>z"})", "x</think> z"},
      // A tag name ends at any Unicode white space.
      {"{\"content\":\"a <zendrik-x\u2003attr>b</zendrik-x> c\"}", "a c"},
      {R"({"content":["one",{"text":"two"},{"type":"image"},3]})", "one\ntwo"},
      {R"({"apiContent":null,"content":"visible"})", ""},
      {R"({"apiContent":"api","content":"visible"})", "api"},
      {R"({"content":{"text":"object"}})", ""},
      {R"({"content":42})", ""},
      {R"("just a string")", ""},
      {R"({"role":"user"})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.message), c.text) << c.message;
}

TEST(Tidy, LinesBlanksAndWhiteSpace) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a  b\n\n\n\nc", "a b\n\nc"},
      {"\n\n  \nfirst\n\n", "first"},
      {"tab\there", "tab here"},
      {"crlf\r\nline\r\n", "crlf\nline"},
      {"lone\rcr", "lone cr"},  // a "\r" inside a line is white space
      {"", ""},
      {"\u00a0nbsp\u3000wide\u00a0", "nbsp wide"},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy(c.in), c.out) << c.in;
}

TEST(Pieces, LengthsAndCuts) {
  EXPECT_TRUE(pieces("").empty());
  EXPECT_EQ(pieces(repeat("a", 1200)).size(), 1u);

  const auto p1201 = pieces(repeat("a", 1201));
  ASSERT_EQ(p1201.size(), 2u);
  EXPECT_EQ(p1201[0].size(), 1200u);
  EXPECT_EQ(p1201[1].size(), 1u);

  const auto p3000 = pieces(repeat("a", 3000));
  ASSERT_EQ(p3000.size(), 3u);
  EXPECT_EQ(p3000[2].size(), 600u);

  // 1,200 Cyrillic letters (2,400 bytes) are one piece.
  const auto cyrillic = pieces(repeat("ж", 1200));
  ASSERT_EQ(cyrillic.size(), 1u);
  EXPECT_EQ(chars(cyrillic[0]), 1200u);
}

TEST(Pieces, OnlyTheFirstSeparatorKindCounts) {
  // "\n\n" at 300 gives 301 characters, too short; the "\n" at 900 is not
  // considered, so the cut falls at 1,200.
  std::string text = repeat("a", 300) + "\n\n" + repeat("b", 598) + "\n" + repeat("c", 1000);
  ASSERT_EQ(text[900], '\n');
  auto cut = pieces(text);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(chars(cut[0]), 1200u);

  // ". " at 999: the first piece keeps the full stop (1,000 characters).
  text = repeat("x", 999) + ". " + repeat("y", 800);
  cut = pieces(text);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].size(), 1000u);
  EXPECT_EQ(cut[0].back(), '.');
  EXPECT_EQ(cut[1], repeat("y", 800));

  // A paragraph break late in the window wins over a later ". ", and the
  // second piece starts trimmed. Counted in characters: Cyrillic text.
  text = repeat("ё", 700) + "\n\n" + repeat("ы", 400) + ". " + repeat("ю", 500);
  cut = pieces(text);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], repeat("ё", 700));
  EXPECT_EQ(cut[1], repeat("ы", 400) + ". " + repeat("ю", 500));

  // A separator at exactly 400 characters before it is too short (L = 400).
  text = repeat("a", 399) + "\n" + repeat("b", 1000);
  EXPECT_EQ(chars(pieces(text)[0]), 1200u);
  text = repeat("a", 400) + "\n" + repeat("b", 1000);
  EXPECT_EQ(chars(pieces(text)[0]), 400u);
}

}  // namespace
}  // namespace zendrik::memory_store
