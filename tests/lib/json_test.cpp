/*
 * Pins down the JSON reader and writer: which texts are refused and with what message, how numbers
 * keep their kind and exact value, and how output is escaped and ordered. Many tests send a value
 * through the writer and back through the reader, so a fault in either shows up. The writer's
 * string escaping is also compared with slow byte-by-byte versions written here, over lengths and
 * offsets chosen around eight-byte words. The closing test covers the stricter reader that refuses
 * repeated object members.
 */
#include "lib/json.h"

#include <gtest/gtest.h>

#include <boost/json/monotonic_resource.hpp>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace zendrik {
namespace {

// Depth 2 gives [[]], with nothing in the innermost array.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Depth 2 gives {"k":{"k":1}}. The innermost 1 is a scalar and does not count as a level, or the
// limit test would fail.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

TEST(ParseJson, AcceptsExactlyTheNamedDepth) {
  EXPECT_TRUE(parse_json(nested_arrays(kJsonMaxDepth)).has_value());
  EXPECT_TRUE(parse_json(nested_objects(kJsonMaxDepth)).has_value());
  auto too_deep = parse_json(nested_arrays(kJsonMaxDepth + 1));
  ASSERT_FALSE(too_deep.has_value());
  // The column is that of the offending character. Here it is the 513th opening bracket, so 512
  // levels are allowed.
  EXPECT_EQ(too_deep.error(), "too deep at line 1 column 513");
  EXPECT_FALSE(parse_json(nested_objects(kJsonMaxDepth + 1)).has_value());
}

TEST(ParseJson, RefusesWhatStrictJsonRefuses) {
  // Besides the usual syntax slips, the rows hold a raw tab inside a string, a byte that is not
  // UTF-8, and a surrogate code point encoded as three bytes, which UTF-8 forbids.
  const char* rows[] = {
      "",       "   ",       "[1,]",     "{\"a\":1,}", "// note\n1", "1 2",
      "nul",    "{'a':1}",   "\"\xff\"", "[1] x",      "NaN",        "01",
      "\"\t\"", "{\"a\" 1}", "1.",       "-",          "\"\\x\"",    "\"\xed\xa0\x80\"",
  };
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_json(text).has_value());
  }
}

TEST(ParseJson, ErrorNamesLineAndColumn) {
  auto result = parse_json("[1,\n  x]");
  ASSERT_FALSE(result.has_value());
  // Lines and columns both count from 1, and the column restarts after the line break: two spaces,
  // then the x at column 3.
  EXPECT_EQ(result.error(), "syntax error at line 2 column 3");
  EXPECT_EQ(parse_json("{} {}").error(), "extra data at line 1 column 4");
}

TEST(ParseJson, KeepsIntegerKindsAndWhiteSpaceAround) {
  // The two integers are the lowest signed and the highest unsigned 64-bit values, so neither fits
  // the other's type. 1.0 must stay a double although its value is whole.
  auto v = parse_json(" \n{\"i\":-9223372036854775808,\"u\":18446744073709551615,\"d\":1.0} \t");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->at("i").as_int64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(v->at("u").as_uint64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(v->at("d").is_double());
}

// Boost.JSON 1.81 on its own turns many 17-digit numbers into a neighbouring
// double; parse_json must give the exact one.
TEST(ParseJson, ConvertsDoublesExactly) {
  // These sit where rounding is hardest: next to the border between subnormal and normal numbers,
  // at the largest and smallest magnitudes, and at 9007199254740993, which is 2^53 + 1 and lies
  // halfway between two doubles.
  const char* rows[] = {"2.2250738585072011e-308", "0.30000000000000004",
                        "1.7976931348623157e308",  "5e-324",
                        "9007199254740993.0",      "0.1"};
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    double expected = 0;
    std::from_chars(text, text + std::char_traits<char>::length(text), expected);
    auto v = parse_json(text);
    ASSERT_TRUE(v.has_value());
    // Comparing bits leaves no tolerance: a neighbouring double fails.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v->as_double()), std::bit_cast<std::uint64_t>(expected));
  }
}

TEST(ParseJson, DoublesRoundTripThroughTheWriter) {
  // The fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937_64 random(20240501);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    // Random bits, unlike random values, spread the samples over the whole range of exponents. A
    // pattern is infinite or NaN when its 11 exponent bits are all ones, about 1 in 2048, so some
    // ten of the 20000 are skipped.
    double d = std::bit_cast<double>(random());
    if (!std::isfinite(d)) continue;
    ++checked;
    boost::json::value original = d;
    std::string text = to_sorted_json(original);
    auto back = parse_json(text);
    ASSERT_TRUE(back.has_value()) << text;
    // A whole number must be written with a point or an exponent, or it would come back as an
    // integer.
    ASSERT_TRUE(back->is_double()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back->as_double()), std::bit_cast<std::uint64_t>(d))
        << text;
  }
  EXPECT_GT(checked, 19000);
}

TEST(ParseJson, NumbersBeyondDoubleRange) {
  // The number is judged once its end is seen, so the column is that of the closing bracket: 7,
  // one past the last digit.
  EXPECT_EQ(parse_json("[1e400]").error(), "number out of range at line 1 column 7");
  EXPECT_FALSE(parse_json("-1e400").has_value());
  // Too small is not an error, unlike too large: the value becomes zero and keeps its sign.
  auto tiny = parse_json("[1e-400,-1e-400]");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(tiny->at(0).as_double(), 0.0);
  EXPECT_FALSE(std::signbit(tiny->at(0).as_double()));
  EXPECT_TRUE(std::signbit(tiny->at(1).as_double()));
}

TEST(JsonWriter, DoublesInShortestRoundTripForm) {
  // The rows bracket the switch to exponent form: 1e15 is written out and 1e16 is not, 0.00001 is
  // written out and 1e-6 is not. JSON has no infinity or NaN, so both become null.
  struct Row {
    double value;
    const char* text;
  } rows[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {12.34, "12.34"},
      {1e300, "1e300"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(to_sorted_json(boost::json::value(row.value)), row.text);
  }
}

TEST(JsonWriter, OrdersKeysByBytesAtEveryDepth) {
  auto v = parse_json(
      R"({"b":1,"a":{"z":[{"y":1,"x":{"q":0,"p":0}}],"é":0,"Z":3,"":4},"aa":null,"A":[]})");
  ASSERT_TRUE(v.has_value());
  // By bytes, the empty key comes first, then Z (0x5A), z (0x7A) and é, whose first byte is 0xC3.
  // Sorting also reaches objects inside arrays, but array elements keep their places.
  EXPECT_EQ(to_sorted_json(*v),
            R"({"A":[],"a":{"":4,"Z":3,"z":[{"x":{"p":0,"q":0},"y":1}],"é":0},"aa":null,"b":1})");
  // The unsorted writer keeps the order in which the members were read.
  EXPECT_EQ(to_json(*v),
            R"({"b":1,"a":{"z":[{"y":1,"x":{"q":0,"p":0}}],"é":0,"Z":3,"":4},"aa":null,"A":[]})");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  // DEL, the slash and UTF-8 text need no escape and pass through. The space after \x1f ends the
  // hex escape, which would otherwise take in the d.
  boost::json::value v = "q\"b\\n\nt\tr\rf\fb\bc\x01\x1f d\x7f/é";
  EXPECT_EQ(to_sorted_json(v), "\"q\\\"b\\\\n\\nt\\tr\\rf\\fb\\bc\\u0001\\u001f d\x7f/é\"");
  boost::json::value with_nul = boost::json::string_view("a\0b", 3);
  EXPECT_EQ(to_json(with_nul), "\"a\\u0000b\"");
  boost::json::object keyed;
  keyed["k\"\n"] = true;
  EXPECT_EQ(to_sorted_json(keyed), "{\"k\\\"\\n\":true}");
}

TEST(JsonWriter, ScalarsAndEmptyContainers) {
  auto v = parse_json(R"([null,true,false,-0,-12,[],{},"",18446744073709551615])");
  ASSERT_TRUE(v.has_value());
  // -0 without a point is read as an integer, which has no negative zero, so it is written as 0;
  // the double -0.0 keeps its sign.
  EXPECT_EQ(to_sorted_json(*v), R"([null,true,false,0,-12,[],{},"",18446744073709551615])");
}

// Every byte value at every position of strings long enough for the
// writer's eight-byte steps, against the escaping rule written out plainly.
TEST(JsonWriter, EscapesEveryByteAtEveryPosition) {
  const auto expected = [](std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
      // Where char is signed, bytes from 0x80 up are negative and would wrongly count as below
      // 0x20.
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"')
        out += "\\\"";
      else if (c == '\\')
        out += "\\\\";
      else if (c == '\b')
        out += "\\b";
      else if (c == '\f')
        out += "\\f";
      else if (c == '\n')
        out += "\\n";
      else if (c == '\r')
        out += "\\r";
      else if (c == '\t')
        out += "\\t";
      else if (byte < 0x20)
        out += std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 0xF];
      else
        out += c;
    }
    return out + "\"";
  };
  // Lengths just below, at and above multiples of eight cover texts with no full word, with full
  // words alone, and with a tail after them.
  for (std::size_t length : {1, 7, 8, 9, 16, 23, 40}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        // Many of these texts are not valid UTF-8: the writer copies bytes from 0x80 up without
        // checking them.
        ASSERT_EQ(to_json_string(text), expected(text)) << length << " " << at << " " << byte;
        boost::json::value value = boost::json::string_view(text);
        ASSERT_EQ(to_json(value), expected(text)) << length << " " << at << " " << byte;
      }
    }
  }
  // A long text with no escapes, and one that is all escapes.
  const std::string plain(100000, 'x');
  EXPECT_EQ(to_json_string(plain), expected(plain));
  const std::string quotes(1000, '"');
  EXPECT_EQ(to_json_string(quotes), expected(quotes));
}

TEST(JsonWriter, PlainTextsAreExactlyThoseCopiedAsTheyAre) {
  // Each byte value at each offset of texts shorter and longer than a word.
  for (std::size_t length : {0, 1, 7, 8, 9, 16, 23}) {
    // The max gives the empty text one pass; without it length 0 would not be tested at all.
    for (std::size_t at = 0; at < std::max<std::size_t>(length, 1); ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'a');
        if (length > 0) text[at] = static_cast<char>(byte);
        // The equality works both ways: a text called plain must need no escape, and one that
        // needs none must be called plain.
        ASSERT_EQ(json_string_is_plain(text), to_json_string(text) == "\"" + text + "\"")
            << length << " " << at << " " << byte;
      }
    }
  }
}

TEST(JsonWriter, AppendsAfterWhatTheStringHolds) {
  std::string line = "data: ";
  line.reserve(4);
  // The writer must add to the string and leave "data: " in place.
  append_json(line, *parse_json(R"({"b":[1,"x"],"a":null})"));
  EXPECT_EQ(line, R"(data: {"b":[1,"x"],"a":null})");
}

TEST(ParseJson, BuildsTheValueInTheStorageGiven) {
  unsigned char arena[256];
  // The resource hands out the arena first and turns to its upstream once that is full, so the
  // small size does not limit the text.
  boost::json::monotonic_resource resource(arena, sizeof arena);
  // Made from a raw pointer, this storage does not own the resource. The resource and the arena
  // are declared before the value so that they outlive it.
  const boost::json::storage_ptr storage(&resource);
  const std::string text = R"({"a":[1,2,{"b":"a string longer than the short form"}],"c":1.5})";
  auto v = parse_json(text, storage);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->storage().get(), storage.get());
  // Nested values must share the storage too, or parts of the tree would live on the default heap.
  EXPECT_EQ(v->at("a").storage().get(), storage.get());
  EXPECT_EQ(to_json(*v), text);
  EXPECT_FALSE(parse_json("[1,", storage));
}

// The writer's string escaping, byte by byte, as the reference for the
// writer's faster scan.
std::string escaped_one_by_one(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

TEST(JsonWriter, EscapesEveryByteAtEveryPositionOfALongString) {
  // Each byte value at each offset within an eight-byte word, amid bytes
  // that need no escape (ASCII and UTF-8 alike).
  const std::string filler = "abc\xc3\xa9xyz0123456789";
  for (int byte = 0; byte < 256; ++byte) {
    // Offset 4 cuts the filler between the two bytes of its é, so the tested byte also follows a
    // lone lead byte.
    for (std::size_t at = 0; at < 9; ++at) {
      std::string text = filler.substr(0, at) + static_cast<char>(byte) + filler;
      EXPECT_EQ(to_json_string(text), escaped_one_by_one(text)) << byte << " at " << at;
    }
  }
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string text(random() % 100, ' ');
    // About three characters in four come from 0x20 to 0x7F and the rest are arbitrary bytes,
    // which gives runs of plain text broken by escapes.
    for (char& c : text) c = static_cast<char>(random() % 4 ? 0x20 + random() % 0x60 : random());
    EXPECT_EQ(to_json_string(text), escaped_one_by_one(text));
    EXPECT_EQ(to_sorted_json(boost::json::value(text)), escaped_one_by_one(text));
  }
}

TEST(JsonWriter, AppendsTheSameTexts) {
  auto v = parse_json(R"({"b":[1,{"d":2,"c":"\n"}],"a":null})");
  ASSERT_TRUE(v.has_value());
  std::string out = "prefix:";
  append_sorted_json(out, *v);
  EXPECT_EQ(out, "prefix:" + to_sorted_json(*v));
  append_json_string(out, "q\"");
  EXPECT_EQ(out, "prefix:" + to_sorted_json(*v) + to_json_string("q\""));
}

}  // namespace
}  // namespace zendrik

namespace zendrik {
namespace {

TEST(ParseJsonUniqueKeys, RefusesAMemberNamedTwiceAtAnyDepth) {
  // The last row is refused for the text after its object, not for a repeated key.
  struct Row {
    const char* text;
    bool accepted;
  } rows[] = {
      {R"({"a":1,"b":2})", true},
      {R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", true},  // same key in different objects
      {R"({"a":1,"A":2})", true},                        // keys compare byte for byte
      {R"({"a":1,"a":1})", false},
      {R"({"x":{"k":null,"k":0}})", false},
      {R"([{"m":[{"id":"1","id":"2"}]}])", false},
      {R"({"\u0061":1,"a":2})", false},  // the same key once escaped
      {R"({"a":1,"b":2,"c":3,"d":4,"b":5})", false},
      {R"({"a":1} {)", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto parsed = parse_json_unique_keys(row.text);
    EXPECT_EQ(parsed.has_value(), row.accepted);
    // parse_json itself keeps the last value of a repeated member.
    if (!row.accepted && parse_json(row.text)) {
      // Rows that parse_json refuses as well do not get here, so the message is checked for
      // repeated keys alone.
      ASSERT_FALSE(parsed);
      EXPECT_TRUE(parsed.error().starts_with("repeated object member at line 1")) << parsed.error();
    }
  }
  // A long escaped key that the reader delivers in parts is still compared whole.
  const std::string long_key(5000, 'k');
  // The escape at the end of the key keeps it from being one unbroken run of characters.
  const std::string twice = "{\"" + long_key + "\\n\":1,\"" + long_key + "\\n\":2}";
  EXPECT_FALSE(parse_json_unique_keys(twice));
  // These keys share their first 5000 characters and differ in the final newline alone, so
  // comparing just one part would wrongly refuse them.
  EXPECT_TRUE(parse_json_unique_keys("{\"" + long_key + "\\n\":1,\"" + long_key + "\":2}"));
  EXPECT_EQ(parse_json_unique_keys(R"({"v":[1,{"w":true}]})").value(),
            parse_json(R"({"v":[1,{"w":true}]})").value());
}

}  // namespace
}  // namespace zendrik
