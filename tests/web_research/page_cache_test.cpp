// The page cache and the windows cut from a page: ages on a clock the test
// moves, the bounds, what is never stored, a poisoned lock, and windows
// counted in characters across Cyrillic and emoji.
#include "web_research/page_cache.h"
#include "lib/json.h"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zendrik::web_research {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Builds a page with just the keys these tests look at. The readable flag is a parameter because
// the cache must turn away a page that has false there.
SharedPage page_with(std::string text, bool readable = true) {
  return std::make_shared<const json::object>(
      json::object{{"readable", readable}, {"text", std::move(text)}, {"fingerprint", "f"}});
}

// The cache's clock is a lambda that reads now_ at each call, so adding to now_ ages the stored
// entries without sleeping. Declaring now_ ahead of cache_ means it already has its value when the
// cache is built.
class PageCacheTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  PageCache cache_{[this] { return now_; }};

  // Looks at the queue directly instead of through get, because a lookup drops stale entries and
  // would change what is being checked. The keys come out in queue order, oldest first.
  std::vector<std::string> keys() {
    return cache_.entries.with_or(
        [](const std::deque<PageCache::Entry>& queue) {
          std::vector<std::string> out;
          for (const auto& entry : queue) out.push_back(entry.key);
          return out;
        },
        std::vector<std::string>{});
  }
};

// Counted from the first store, "a" goes in at 0 s, "b" at 119.9 s and "c" at 120.0 s. The lookups
// at 239.9 s find "b" exactly 120.0 s old, which is already too old, and "c" 119.9 s old, which is
// still fresh.
TEST_F(PageCacheTest, AnEntryIsFreshBelow120SecondsAtLookupAndAtStore) {
  cache_.put("a", page_with("one"));
  now_ += 119'900ms;
  EXPECT_NE(cache_.get("a"), nullptr);
  cache_.put("b", page_with("two"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"a", "b"}));

  now_ += 100ms;  // "a" is 120.0 s old: a store drops it
  cache_.put("c", page_with("three"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"b", "c"}));
  now_ += 119'900ms;  // "b" is 239.9 s old, "c" 119.9 s: a lookup drops "b" only
  EXPECT_EQ(cache_.get("b"), nullptr);
  EXPECT_NE(cache_.get("c"), nullptr);
  EXPECT_EQ(keys(), (std::vector<std::string>{"c"}));
  // The clock is now at 240.0 s, so "c" has reached 120.0 s and the lookup itself empties the
  // queue.
  now_ += 100ms;
  EXPECT_EQ(cache_.get("c"), nullptr);
  EXPECT_TRUE(keys().empty());
}

TEST_F(PageCacheTest, LookupHandsOutTheStoredPageItself) {
  const auto page = page_with("shared");
  cache_.put("a", page);
  // Compares addresses, not contents: an equal copy would fail here. Sharing one object works
  // because the page is held as const.
  EXPECT_EQ(cache_.get("a").get(), page.get());
}

// A store that replaced in place would give "a", "b", and one that only appended would give "a",
// "b", "a". The position matters because the bounds push entries out from the oldest end.
TEST_F(PageCacheTest, ASameKeyStoreLeavesOneEntryAtTheNewestEnd) {
  cache_.put("a", page_with("old"));
  cache_.put("b", page_with("b"));
  cache_.put("a", page_with("new"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(cache_.get("a")->at("text").as_string(), "new");
}

TEST_F(PageCacheTest, BoundsPushOutTheOldest) {
  // Keys p0 to p16 are one more than the entry bound, so only p0 has to go.
  for (int i = 0; i < 17; ++i) cache_.put("p" + std::to_string(i), page_with("x"));
  const auto after_count = keys();
  ASSERT_EQ(after_count.size(), PageCache::kMaxEntries);
  EXPECT_EQ(after_count.front(), "p1");
  EXPECT_EQ(after_count.back(), "p16");

  // A second cache tests the byte bound alone: three pages of 3 MiB make 9 MiB, over the limit
  // with far fewer entries than allowed. Dropping "first" leaves about 6 MiB, so "second" must
  // survive.
  PageCache big([this] { return now_; });
  const std::string three_mib(3 * 1024 * 1024, 'a');
  for (const char* key : {"first", "second", "third"}) big.put(key, page_with(three_mib));
  EXPECT_EQ(big.get("first"), nullptr);
  EXPECT_NE(big.get("second"), nullptr);
  EXPECT_NE(big.get("third"), nullptr);
}

TEST_F(PageCacheTest, StoresOnlyReadablePagesThatFit) {
  struct Case {
    std::string name;
    SharedPage page;
  };
  const std::string huge(PageCache::kMaxBytes, 'a');  // its JSON is larger still
  auto pdf = std::make_shared<const json::object>(
      json::object{{"format", "pdf"}, {"readable", false}, {"text", "PDF"}});
  // The flag here is the string "true", so a check that only asks whether the key is present or
  // truthy would wrongly store the page.
  auto readable_text = std::make_shared<const json::object>(
      json::object{{"readable", "true"}, {"text", "a string is not true"}});
  const Case cases[] = {
      {"over 8 MiB", page_with(huge)},
      {"unreadable", page_with("404 text", false)},
      {"pdf answer", pdf},
      {"readable not a boolean", readable_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache_.put("k", c.page);
    EXPECT_EQ(cache_.get("k"), nullptr);
  }
}

TEST_F(PageCacheTest, APoisonedLockMissesAndStoresNothing) {
  cache_.put("a", page_with("before"));
  // An exception thrown while the lock is held poisons it, and it still reaches the caller. From
  // then on even "a", stored earlier, is a miss, and put returns quietly without storing, so a
  // broken cache costs a new fetch and not a crash.
  EXPECT_THROW((void)cache_.entries.with([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(cache_.get("a"), nullptr);
  cache_.put("b", page_with("after"));
  EXPECT_EQ(cache_.get("b"), nullptr);
}

TEST(TextPage, WindowsCountCharacters) {
  // "aб😀" repeated: 1, 2 and 4 bytes a character.
  std::string text;
  for (int i = 0; i < 4; ++i) text += "aб😀";  // 12 characters
  struct Case {
    std::size_t window, offset;
    std::string expected;
    std::size_t next;
    bool more;
  };
  // Offsets and totals are in characters, though the text is 28 bytes long. With window 3 and
  // offset 2 the page takes characters 2, 3 and 4, and the next offset is 5; counted in bytes,
  // offset 2 would fall in the middle of the two-byte letter.
  const Case cases[] = {
      {2, 0, "aб", 2, true},    {2, 1, "б😀", 3, true},  // starts inside the Cyrillic run
      {3, 2, "😀aб", 5, true},                           // starts at the emoji
      {5, 9, "aб😀", 12, false},                         // the end comes first
      {5, 12, "", 12, false},                           // at the end
      {5, 40, "", 12, false},  // past it: the next offset stops at the total
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.window) + "@" + std::to_string(c.offset));
    const auto page = text_page(text, c.window, c.offset);
    EXPECT_EQ(page.text, c.expected);
    EXPECT_EQ(page.total_chars, 12u);
    EXPECT_EQ(page.next_offset, c.next);
    EXPECT_EQ(page.has_more, c.more);
  }
  // A plain SIZE_MAX + 3 would wrap round to 2, putting the end of the window before its start.
  EXPECT_EQ(text_page(text, SIZE_MAX, 3).next_offset, 12u);  // the end saturates
}

// The "truncated" flag is true when the body was cut, the window starts above 0, or more text
// follows. "nextOffset" is a number only in the last case: 1000 of 1500 characters leaves more,
// while offset 2000 is past the end and gives null.
TEST(Fragment, SetsTheWindowKeysAndKeepsTheRest) {
  struct Case {
    std::string name;
    bool body_truncated;
    std::size_t window, offset;
    bool truncated;
    json::value next;
  };
  const std::string text(1500, 'x');
  const Case cases[] = {
      {"whole body, one window", false, 2000, 0, false, nullptr},
      {"cut body, one window", true, 2000, 0, true, nullptr},
      {"offset above 0", false, 2000, 10, true, nullptr},
      {"more to come", false, 1000, 0, true, 1000},
      {"past the end", false, 1000, 2000, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::object page{{"url", "u"},
                            {"text", text},
                            {"fingerprint", "f"},
                            {"readable", true},
                            {"bodyTruncated", c.body_truncated}};
    // With nullopt there is no fingerprint to compare, and the last argument comes back as
    // "cached".
    auto out = fragment(page, c.window, c.offset, std::nullopt, true);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->at("truncated"), json::value(c.truncated));
    EXPECT_EQ(out->at("nextOffset"), c.next);
    EXPECT_EQ(out->at("totalChars"), json::value(1500));
    EXPECT_EQ(out->at("offset"), json::value(c.offset));
    EXPECT_EQ(out->at("cached"), json::value(true));
    EXPECT_EQ(out->at("url"), json::value("u"));
    EXPECT_EQ(out->at("bodyTruncated"), json::value(c.body_truncated));
  }
}

TEST(Fragment, AGivenFingerprintMustEqualThePagesByteForByte) {
  const std::string lower(64, 'a');
  const json::object page{{"text", "t"}, {"fingerprint", lower}};
  EXPECT_TRUE(fragment(page, 1000, 0, lower, false).has_value());
  // The second value differs from the page's fingerprint only in letter case, and it is refused as
  // well.
  for (const std::string& given : {std::string(64, 'b'), std::string(64, 'A')}) {
    auto out = fragment(page, 1000, 0, given, false);
    ASSERT_FALSE(out.has_value()) << given;
    EXPECT_EQ(out.error(), fetch_text::kPageChanged);
  }
  // A page without a fingerprint cannot confirm the one given, so the call fails instead of
  // skipping the check.
  const json::object no_fingerprint{{"text", "t"}};
  EXPECT_FALSE(fragment(no_fingerprint, 1000, 0, lower, false).has_value());
}

}  // namespace
}  // namespace zendrik::web_research
