/*
 * Checks the base64 encoder and decoder against fixed texts, against each other and against a
 * second, much simpler encoder. Round trips alone would miss a mistake that both directions share,
 * so the bit-by-bit encoder supplies an independent answer for long and unaligned input. The last
 * two tests cover refusals: the decoder accepts just the one canonical spelling and reports which
 * rule was broken and where.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zendrik::platform {
namespace {

using Rule = Base64Error::Rule;

TEST(Base64, EncodesTheKnownVectorsInBothAlphabetsAndPaddings) {
  // RFC 4648, section 10, and bytes whose symbols differ between alphabets.
  const std::tuple<std::string_view, std::string_view, std::string_view> rows[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& [bytes, padded, unpadded] : rows) {
    // These bytes are the symbol values 62, 63, 62, 63, the two on which the alphabets disagree.
    // The other rows read the same in both, so one unpadded column serves them.
    const bool differ = bytes == "\xfb\xff\xbf";
    EXPECT_EQ(encode_base64(bytes), padded);
    EXPECT_EQ(encode_base64(bytes, Base64Alphabet::url_safe, Base64Padding::absent),
              differ ? "-_-_" : unpadded);
    EXPECT_EQ(encode_base64(bytes, Base64Alphabet::standard, Base64Padding::absent),
              differ ? "+/+/" : unpadded);
    // The fallback text matches no row's bytes, so a refused decode shows up as a plain mismatch.
    EXPECT_EQ(decode_base64(padded).value_or("<error>"), bytes) << padded;
    EXPECT_EQ(
        decode_base64(differ ? "-_-_" : unpadded, Base64Alphabet::url_safe, Base64Padding::absent)
            .value_or("<error>"),
        bytes)
        << unpadded;
  }
  std::string out = "prefix:";
  append_base64(out, "fo");
  EXPECT_EQ(out, "prefix:Zm8=");
}

TEST(Base64, RoundTripsRandomBytesOfEveryRemainder) {
  // The fixed seed yields the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (std::size_t size = 0; size < 200; ++size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    for (const auto alphabet : {Base64Alphabet::standard, Base64Alphabet::url_safe})
      for (const auto padding : {Base64Padding::required, Base64Padding::absent}) {
        const std::string text = encode_base64(bytes, alphabet, padding);
        // The predicted size must be exact for both paddings. Two bytes, for example, take 4
        // characters padded and 3 unpadded.
        ASSERT_EQ(text.size(), base64_encoded_size(size, padding));
        ASSERT_EQ(decode_base64(text, alphabet, padding).value_or("<error>"), bytes);
      }
  }
}

// The encoding read off a bit stream, six bits at a time: no groups, no
// tables shared with the codec.
std::string bitwise_base64(std::string_view bytes, std::string_view symbols, bool padded) {
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : bytes) {
    // Older bits may run off the top of the 32-bit word without harm. At most 4 bits are left over
    // from the byte before, so no more than 12 are ever waiting, and the mask picks six of them.
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out.push_back(symbols[(bits >> held) & 0x3F]);
    }
  }
  // Two or four leftover bits are filled with zeros on the right. For "f" (01100110) the first
  // symbol is 011001, or Z; the remaining 10 becomes 100000, or g, and padding then makes it Zg==.
  if (held > 0) out.push_back(symbols[(bits << (6 - held)) & 0x3F]);
  while (padded && out.size() % 4 != 0) out.push_back('=');
  return out;
}

TEST(Base64, EncodingMatchesTheBitStreamAtEveryLengthAndStartOffset) {
  // Lengths around the encoder's 24-byte steps and the 28 bytes a step
  // reads, unaligned starts, and megabyte pieces as model streams carry.
  std::mt19937 random(11);
  // The 64 spare bytes keep each piece inside the buffer: the largest start, 31, plus the longest
  // tail, 27, reaches 58 past the megabyte.
  std::string bytes((1 << 20) + 64, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  std::vector<std::size_t> sizes;
  for (std::size_t size = 0; size <= 120; ++size) sizes.push_back(size);
  for (const std::size_t size : {1u << 20, (1u << 20) + 1, (1u << 20) + 2, (1u << 20) + 27})
    sizes.push_back(size);
  const std::string_view standard =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string_view url_safe =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (const std::size_t offset : {0u, 1u, 5u, 31u})
    for (const std::size_t size : sizes) {
      const std::string_view piece(bytes.data() + offset, size);
      ASSERT_EQ(encode_base64(piece), bitwise_base64(piece, standard, true))
          << offset << " " << size;
      ASSERT_EQ(encode_base64(piece, Base64Alphabet::url_safe, Base64Padding::absent),
                bitwise_base64(piece, url_safe, false))
          << offset << " " << size;
    }
  // Every 6-bit value in each of the four places of a group, in both
  // alphabets: group g holds g, g + 16, g + 32 and g + 48 (mod 64).
  std::string every_value;
  for (std::uint32_t g = 0; g < 64; ++g) {
    // Four 6-bit values are packed into 24 bits, then cut into three bytes below. With g = 0 they
    // are 0, 16, 32 and 48, which gives the bytes 01 08 30 and the text AQgw.
    const std::uint32_t group =
        (g << 18) | (((g + 16) & 63) << 12) | (((g + 32) & 63) << 6) | ((g + 48) & 63);
    every_value +=
        {static_cast<char>(group >> 16), static_cast<char>(group >> 8), static_cast<char>(group)};
  }
  EXPECT_EQ(encode_base64(every_value), bitwise_base64(every_value, standard, true));
  EXPECT_EQ(encode_base64(every_value, Base64Alphabet::url_safe, Base64Padding::required),
            bitwise_base64(every_value, url_safe, true));
}

// The length is judged before the symbols: nine characters with a line break inside report the
// length, with the text's size as offset and 0 as byte, while eight characters report the break
// itself. In "Zh==" the h is 33, or 100001, whose low four bits belong to no byte and must be
// zero.
TEST(Base64, RefusesEveryNonCanonicalPaddedTextNamingRuleByteAndOffset) {
  struct Row {
    std::string_view text;
    Rule rule;
    char byte;
    std::size_t offset;
  };
  const Row rows[] = {
      {"Zg", Rule::invalid_length, 0, 2},      // padding left out
      {"Zm9v\n", Rule::invalid_length, 0, 5},  // a trailing line break
      {"Zm9v\nYmFy", Rule::invalid_length, 0, 9},
      {"Zm9\nYmFy", Rule::invalid_symbol, '\n', 3},
      {"Zm 9", Rule::invalid_symbol, ' ', 2},
      {"Zm9-", Rule::invalid_symbol, '-', 3},       // the other alphabet
      {"Zg==Zg==", Rule::invalid_padding, '=', 2},  // '=' mid-text
      {"Z===", Rule::invalid_padding, '=', 1},
      {"=AAA", Rule::invalid_padding, '=', 0},
      {"Zh==", Rule::invalid_last_symbol, 'h', 1},  // nonzero trailing bits
      {"Zm9=", Rule::invalid_last_symbol, '9', 2},
      {"Zm\xc3\xa9", Rule::invalid_symbol, '\xc3', 2},
  };
  for (const Row& row : rows) {
    const auto decoded = decode_base64(row.text);
    ASSERT_FALSE(decoded.has_value()) << row.text;
    EXPECT_EQ(decoded.error().rule, row.rule) << row.text;
    // The cast matters for 0xC3, which is negative where char is signed and would not equal the
    // reported byte.
    EXPECT_EQ(decoded.error().byte, static_cast<unsigned char>(row.byte)) << row.text;
    EXPECT_EQ(decoded.error().offset, row.offset) << row.text;
  }
  EXPECT_EQ(decode_base64("").value_or("<error>"), "");
}

// Without padding '=' is just a character outside the alphabet, reported at its first place.
// Lengths of 2 or 3 beyond a multiple of four are fine, but 1 is not: a single symbol carries six
// bits, too few for a byte. Leftover bits must still be zero.
TEST(Base64, UnpaddedTextsRefuseAnyEqualsSignAndImpossibleLengths) {
  constexpr auto url = Base64Alphabet::url_safe;
  constexpr auto absent = Base64Padding::absent;
  const std::tuple<std::string_view, Rule, std::size_t> rows[] = {
      {"Zg==", Rule::invalid_symbol, 2},     {"Zm9vY", Rule::invalid_length, 5},
      {"Zm9/", Rule::invalid_symbol, 3},     {"Zh", Rule::invalid_last_symbol, 1},
      {"Zm9", Rule::invalid_last_symbol, 2},
  };
  for (const auto& [text, rule, offset] : rows) {
    const auto decoded = decode_base64(text, url, absent);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error().rule, rule) << text;
    EXPECT_EQ(decoded.error().offset, offset) << text;
  }
}

}  // namespace
}  // namespace zendrik::platform
