// The byte-level rules under the translation: UTF-8 decoding with U+FFFD,
// Unicode white space, and the text filters fed piece by piece.
#include "giga_proxy/content_filter.h"
#include "giga_proxy/stream_translator.h"
#include "giga_proxy/white_space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zendrik::giga_proxy {
namespace {

// Pins down exact outputs for decoding raw bytes to valid UTF-8 and for the filters that decide
// which answer text is shown. The decoder, the stream translator and both filters carry unfinished
// input from one call to the next, so pieces must be fed in order and state must not be shared
// between cases. What is still pending after the last piece is settled separately, by finish() or,
// for the bare decoder, by looking at its leftover bytes.
const std::string kFffd = "\xEF\xBF\xBD";

// Each ill-formed subpart becomes one U+FFFD, whether the bytes arrive in
// one read or one byte at a time; an unfinished last character becomes one.
TEST(giga_translate_utf8, ReplacesMaximalSubparts) {
  struct Row {
    std::string bytes;
    std::string decoded;
  };
  // The number of U+FFFD follows from where a sequence stops being possible. ED allows only 80..9F
  // next, so in ED A0 80 the lead fails alone and the two stray continuation bytes add one each:
  // three. In E2 82 E2 82 AC the second E2 breaks a valid start, so E2 82 becomes one and the euro
  // sign survives.
  const std::vector<Row> rows = {
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\x80z", "a" + kFffd + "z"},
      {"\xC0\x80", kFffd + kFffd},                          // overlong lead bytes
      {"\xE0\x80\x80", kFffd + kFffd + kFffd},              // E0 needs A0..BF next
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // surrogates
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xF5\xFF", kFffd + kFffd},
      {"\xE2\x82z", kFffd + "z"},  // one subpart for a truncated sequence
      {"\xF0\x9F\x98z", kFffd + "z"},
      {"\xF0\x9F\x98", kFffd},  // unfinished at the end
      {"\xE2\x82\xE2\x82\xAC", kFffd + "\xE2\x82\xAC"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.bytes));
    for (bool byte_by_byte : {false, true}) {
      std::string partial;
      std::string decoded;
      if (byte_by_byte) {
        // partial carries an incomplete sequence into the next call, while decoded accumulates
        // over the calls.
        for (char c : row.bytes) decode_utf8(partial, std::string_view(&c, 1), decoded);
      } else {
        decode_utf8(partial, row.bytes, decoded);
      }
      // Bytes left here could still have become a character, so the decoder has not replaced them.
      // However many there are, they count as one: F0 9F 98 leaves three bytes and adds a single
      // U+FFFD.
      if (!partial.empty()) decoded += kFffd;
      EXPECT_EQ(decoded, row.decoded);
    }
  }
}

// text follows the read at once, but bytes waits for a line feed. FF is decoded in the second
// read, yet it sits on an unfinished line, so only finish() releases it.
TEST(giga_translate_utf8, FeedReturnsTheDecodedTextOfEachRead) {
  StreamTranslator translator;
  auto first = translator.feed("event: \xE2\x82");
  EXPECT_EQ(first.text, "event: ");
  EXPECT_EQ(first.bytes, "");
  auto second = translator.feed("\xAC\n\xFF");
  EXPECT_EQ(second.text, "\xE2\x82\xAC\n" + kFffd);
  EXPECT_EQ(second.bytes, "event: \xE2\x82\xAC\n");
  EXPECT_EQ(translator.finish(), kFffd);
}

// Results are byte offsets of the first byte of the white space character, not character counts.
TEST(giga_translate_text, WhiteSpaceIsTheUnicodeSet) {
  EXPECT_EQ(find_white_space("abc"), std::string_view::npos);
  EXPECT_EQ(find_white_space("a\tb"), 1u);
  EXPECT_EQ(find_white_space("ab\xC2\x85"), 2u);                         // U+0085
  EXPECT_EQ(find_white_space("a\xC2\xA0"), 1u);                          // U+00A0
  EXPECT_EQ(find_white_space("\xE1\x9A\x80"), 0u);                       // U+1680
  EXPECT_EQ(find_white_space("x\xE2\x80\x8A"), 1u);                      // U+200A
  EXPECT_EQ(find_white_space("x\xE2\x80\xA8"), 1u);                      // U+2028
  EXPECT_EQ(find_white_space("x\xE3\x80\x80"), 1u);                      // U+3000
  EXPECT_EQ(find_white_space("x\xE2\x80\x8B"), std::string_view::npos);  // U+200B is not
  // In UTF-8, U+0085 and U+00A0 start with C2, so bare 85 and A0 bytes must not match.
  EXPECT_EQ(find_white_space("x\x1C\x85\xA0"), std::string_view::npos);  // nor raw bytes
}

// Content chunks of one answer, what each shows, and what the finish flush
// adds.
struct CleanRow {
  const char* name;
  std::vector<std::string> chunks;
  // One entry per chunk; an empty string means that call showed nothing, because the text was held
  // or dropped.
  std::vector<std::string> shown;
  std::string flushed;
};

TEST(giga_translate_text, CleansChunksOfOneAnswer) {
  // Literals are broken after \xAB where a letter such as "a" follows, since a hex escape would
  // swallow it as another digit. In the row with quotes and escapes, the pieces join to
  // call_it("a\")"): the backslash keeps the next quote from ending the string, so the first
  // bracket is ignored and only the one in the fifth chunk closes the group.
  const std::vector<CleanRow> rows = {
      {"a tag start with a Unicode space is not carried",
       {"\xC2\xAB"
        "a <tool\xE2\x80\x83",
        "_call> b"},
       {"\xC2\xAB"
        "a <tool\xE2\x80\x83",
        "_call> b"},
       ""},
      {"a tag start without white space is carried",
       {"\xC2\xAB"
        "a <tool",
        "_call> b"},
       {"\xC2\xAB"
        "a ",
        " b"},
       ""},
      {"a special token start with spaces is carried",
       {"\xC2\xAB<| x", " |>y"},
       {"\xC2\xAB", "y"},
       ""},
      {"the echo cut removes Unicode white space after it",
       {"f(x)\xC2\xA0\xE2\x80\xA8Hello world"},
       {"Hello world"},
       ""},
      {"only LF, CR and blanks stay aside after </think>",
       {"</think>\t f(x)\nok"},
       {"</think>\t f(x)\nok"},
       ""},
      {"an echo group scanned across pieces with quotes and escapes",
       {"call_it(\"a", "\\", "\")", "\"", ")\n", "ok then"},
       {"", "", "", "", "", "ok then"},
       ""},
      {"brackets of the other kind do not count", {"f{(} done."}, {"done."}, ""},
      {"a name containing _ alone on its line", {"read_file\n", "Text"}, {"", ""}, "Text"},
      {"held text with a brace is dropped at the flush", {"f{a"}, {""}, ""},
      {"the echo filter starts afresh after </think>",
       {"\xC2\xAB"
        "I think</think>",
        "f(1)\nDone."},
       {"\xC2\xAB"
        "I think</think>",
        "Done."},
       ""},
      {"a plan closed by a tag split in two",
       {"\xC2\xAB<start>a</st", "art>b"},
       {"\xC2\xAB", "b"},
       ""},
      {"a partial closing tag that turns out to be another tag",
       {"\xC2\xAB<start>a</sta", "b>c</start>d"},
       {"\xC2\xAB", "d"},
       ""},
  };
  for (const CleanRow& row : rows) {
    SCOPED_TRACE(row.name);
    ContentFilter filter;
    // Guards the shown[i] lookup below; a mismatch ends the whole test, not just this row.
    ASSERT_EQ(row.chunks.size(), row.shown.size());
    for (std::size_t i = 0; i < row.chunks.size(); ++i) {
      EXPECT_EQ(filter.clean(row.chunks[i]), row.shown[i]) << "chunk " << i;
    }
    EXPECT_EQ(filter.finish(), row.flushed);
  }
}

TEST(giga_translate_text, PlanFilterKeepsPartialTags) {
  PlanFilter plan;
  EXPECT_EQ(plan.feed("a<sta"), "a");
  EXPECT_EQ(plan.held, "<sta");
  EXPECT_EQ(plan.feed("rt>x</"), "");
  EXPECT_TRUE(plan.inside);
  EXPECT_EQ(plan.held, "</");
  EXPECT_EQ(plan.feed("start>b<"), "b");
  EXPECT_EQ(plan.held, "<");
  // The x rules out a tag, so the held "<" is released together with it.
  EXPECT_EQ(plan.feed("x"), "<x");
  EXPECT_FALSE(plan.inside);
}

}  // namespace
}  // namespace zendrik::giga_proxy
