// Account segments, time helpers, the stored form of a message.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

#include <boost/json/parse.hpp>

#include "memory_store/segment.h"
#include "memory_store/stored_message.h"
#include "memory_store/times.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace zendrik::memory_store {
namespace {

TEST(SafeSegment, MapsTrimsAndLimits) {
  struct Case {
    std::string account;
    std::optional<std::string> segment;
  };
  // White space goes first, then dots at the ends, and what is left must not be empty: "..."
  // becomes nothing and is refused. In "../x" the dots fall away and the slash turns into "_",
  // giving "_x", while the dot inside "ana.divudar" stays.
  const Case cases[] = {
      {"  ana.divudar\t", "ana.divudar"},
      {"\u3000ana.divudar\u00a0", "ana.divudar"},  // Unicode White_Space, not isspace
      {"..ab..", "ab"},
      {"...", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {std::string(160, 'a'), std::string(160, 'a')},
      {std::string(161, 'a'), std::nullopt},
      {" " + std::string(160, 'a') + " ", std::string(160, 'a')},  // counted after trimming
      {"Вадим", "_____"},  // one '_' per character, not per byte
      {"user/name", "user_name"},
      {"../x", "_x"},
      {"a b", "a_b"},
      {"A-z.0@_9", "A-z.0@_9"},
      {"😀", "_"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_segment(c.account), c.segment) << c.account;
  // 80 Cyrillic letters are 160 bytes but 80 characters.
  std::string cyrillic;
  for (int i = 0; i < 161; ++i) cyrillic += "ж";
  EXPECT_EQ(safe_segment(cyrillic), std::nullopt);
  // Dropping two bytes removes one whole letter. The remaining 160 letters take 320 bytes and are
  // still accepted, so the limit counts characters.
  EXPECT_EQ(safe_segment(cyrillic.substr(2)), std::string(160, '_'));
}

// The trim uses our White_Space table; ICU's u_isUWhiteSpace must agree on
// every code point.
TEST(SafeSegment, WhiteSpaceTableMatchesIcu) {
  // Stops at the first difference and prints its code point in hex.
  for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp)
    ASSERT_EQ(platform::is_unicode_white_space(static_cast<char32_t>(cp)),
              static_cast<bool>(u_isUWhiteSpace(cp)))
        << "U+" << std::hex << cp;
}

// Only the first ten bytes count, so the time in "2023-12-31T23:59:59Z" is ignored and the result
// is midnight UTC. "+2024-1-01" passes because it fills ten bytes with three numbers, while
// "2024-3-1" is too short.
TEST(IsoMs, DatesAndRefusals) {
  constexpr std::int64_t kDay = 86'400'000;
  struct Case {
    const char* json;
    std::optional<std::int64_t> ms;
  };
  // Out-of-range parts aren't refused: "2000-13-40" gives the same day as 40 days into December
  // 2000, nine past the 31st, which is 9 January 2001. Dates before 1970 are negative.
  const Case cases[] = {
      {R"("1970-01-01")", 0},
      {R"("2023-12-31T23:59:59Z")", 1'703'980'800'000},
      {R"("1969-12-31")", -kDay},
      {R"("2024-02-29")", 1'709'164'800'000},
      {R"("2024-03-01")", 1'709'164'800'000 + kDay},
      {R"("2000-13-40")", 978'998'400'000},  // 2001-01-09
      {R"("+2024-1-01")", 1'704'067'200'000},
      {R"("2024-3-1")", std::nullopt},
      {R"("01.05.2024 10:00")", std::nullopt},
      {R"("2024-05-1x")", std::nullopt},
      {R"("2024-05-+")", std::nullopt},
      {R"("2024050100")", std::nullopt},  // missing parts
      {R"("2024-05-0ж")", std::nullopt},  // byte 10 inside a character
      {"1717000000000", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = boost::json::parse(c.json);
    EXPECT_EQ(iso_ms(&value), c.ms) << c.json;
  }
  // A null pointer stands for an absent member and gives no value, like JSON null.
  EXPECT_EQ(iso_ms(nullptr), std::nullopt);
}

TEST(NowMs, IsMillisecondsSinceTheEpoch) {
  const auto ms = now_ms();
  // The bounds run from late 2023 to 2096 in milliseconds. A clock in seconds would fall far below
  // them, one in microseconds far above.
  EXPECT_GT(ms, 1'700'000'000'000);
  EXPECT_LT(ms, 4'000'000'000'000);
}

// Anything but a string id, or a value that isn't an object, gives the empty string. The message
// id tested below differs: there the number 7 becomes "7".
TEST(EventId, OnlyAStringId) {
  EXPECT_EQ(event_id(boost::json::parse(R"({"id":"e1"})")), "e1");
  EXPECT_EQ(event_id(boost::json::parse(R"({"id":7})")), "");
  EXPECT_EQ(event_id(boost::json::parse(R"([1])")), "");
}

// Keys are sorted at every level while arrays keep their order. The hash is taken over that body,
// so two messages that differ only in key order count as the same.
TEST(StoredMessage, OrderAtEveryDepthGivesOneBodyAndHash) {
  const auto a = stored_message(boost::json::parse(
      R"({"role":"user","content":[{"type":"text","text":"hi"}],"meta":{"z":1,"a":{"y":1.5,"b":null}}})"));
  const auto b = stored_message(boost::json::parse(
      R"({"meta":{"a":{"b":null,"y":1.5},"z":1},"content":[{"text":"hi","type":"text"}],"role":"user"})"));
  EXPECT_EQ(
      a.body,
      R"({"content":[{"text":"hi","type":"text"}],"meta":{"a":{"b":null,"y":1.5},"z":1},"role":"user"})");
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.hash, platform::sha256_hex(a.body));
}

TEST(StoredMessage, ColumnsFromIdRoleAndTimestamp) {
  struct Case {
    const char* json;
    std::optional<std::string> id;
    std::optional<std::string> role;
    std::optional<std::int64_t> time;
  };
  // An id of any type is kept, as its JSON text unless it is a string, so a null id is "null" and
  // differs from a missing one. A role must be a string, and a timestamp an integer that fits 64
  // signed bits: 1e3 is a floating-point value and 9223372036854775808 is one too large.
  const Case cases[] = {
      {R"({"id":"m1","role":"user","timestamp":1700000000000})", "m1", "user", 1700000000000},
      {R"({"id":7})", "7", std::nullopt, std::nullopt},
      {R"({"id":null})", "null", std::nullopt, std::nullopt},
      {R"({"id":{"b":1,"a":2}})", R"({"a":2,"b":1})", std::nullopt, std::nullopt},
      {R"({"role":5,"timestamp":1e3})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"timestamp":9223372036854775808})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"timestamp":-5})", std::nullopt, std::nullopt, -5},
      {R"("plain")", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto m = stored_message(boost::json::parse(c.json));
    EXPECT_EQ(m.message_id, c.id) << c.json;
    EXPECT_EQ(m.role, c.role) << c.json;
    EXPECT_EQ(m.created_at, c.time) << c.json;
  }
}

}  // namespace
}  // namespace zendrik::memory_store
