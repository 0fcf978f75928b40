// The search cache in front of the HTTP engines, against the search-engines
// stand-in (injected guard) and a clock the test moves: which repeats the
// engines' log shows, and which are answered from the cache.
#include "lib/json.h"
#include "web_research/browser_search.h"
#include "web_research/search_engines.h"
#include "web_research/test_time.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace zendrik::web_research {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Each case gets a new fixture, so it starts with an empty cache and an engine log of its own.
// time_ is declared before state_ because state_ is built from it and reads its clock.
class CachedSearch : public ::testing::Test {
 protected:
  std::expected<json::object, std::string> search(std::string_view query, std::uint64_t limit = 8,
                                                  std::optional<std::string_view> language = {}) {
    return search_language(state_, query, limit, language, engines_.guard(), settings());
  }

  // Through the search entry, with a page reader that must not be asked.
  std::expected<json::object, std::string> entry(std::optional<std::string_view> browser) {
    BrowserSearchSetup setup;
    setup.guard = engines_.guard();
    setup.settings = settings();
    const PageReader reader = [&](std::string_view, std::optional<std::string_view>) {
      // Counts the call as well as failing it. An automatic search could swallow the error, so the
      // test checks the counter instead.
      ++pages_read_;
      return std::expected<json::value, std::string>(std::unexpected("no worker here"));
    };
    return browser_search_with_reader(state_, "rust async", 8, std::nullopt, browser, reader, {},
                                      setup);
  }

  SearchSettings settings() const { return SearchSettings{engines_.origins(), std::nullopt}; }
  std::size_t requests() const { return engines_.log().size(); }

  test::SearchEngines engines_;
  test::TestTime time_;
  WebResearchState state_ = time_.make_state();
  int pages_read_ = 0;
};

TEST_F(CachedSearch, ARepeatWithin120SecondsAsksNoEngine) {
  auto first = search("rust async");
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE(first->at("results").as_array().empty());
  EXPECT_FALSE(first->contains("cached"));
  const std::size_t asked = requests();

  struct Case {
    std::string name;
    std::string query;
    std::uint64_t limit;
    std::optional<std::string> language;
    bool cached;
  };
  // The rows run in order against one cache and depend on each other. "limit 15" misses and stores
  // its answer, and "limit 40", cut to 15, then finds that entry. The two leading blanks miss
  // because the key holds the query as passed, not trimmed.
  const Case cases[] = {
      {"the same search", "rust async", 8, {}, true},
      {"\"auto\" is the absent language", "rust async", 8, "auto", true},
      {"two leading blanks", "  rust async", 8, {}, false},
      {"limit 15", "rust async", 15, {}, false},
      {"limit 40 is limit 15", "rust async", 40, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = requests();
    auto result = search(c.query, c.limit, c.language);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->contains("cached"), c.cached);
    if (c.cached) {
      EXPECT_EQ(requests(), before) << "no engine asked";
      EXPECT_TRUE(result->at("cached").as_bool());
    } else {
      EXPECT_GT(requests(), before);
    }
  }
  // A cached answer must equal the first one in every field apart from the added "cached" flag, so
  // the whole records are compared as sorted JSON.
  json::object expected = *first;
  expected["cached"] = true;
  auto again = search("rust async");
  ASSERT_TRUE(again);
  EXPECT_EQ(to_sorted_json(*again), to_sorted_json(expected));
  EXPECT_GT(requests(), asked);
}

TEST_F(CachedSearch, AnEntryLastsLessThan120WholeSeconds) {
  ASSERT_TRUE(search("rust async"));
  const std::size_t asked = requests();
  time_.advance(119s);
  auto hit = search("rust async");
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->contains("cached"));
  EXPECT_EQ(requests(), asked);

  // 119 s + 1 s makes the entry exactly 120 seconds old, which is already too old. This also shows
  // that the hit at 119 s did not renew the entry, or it would now be one second old.
  time_.advance(1s);
  auto fresh = search("rust async");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->contains("cached"));
  EXPECT_GT(requests(), asked) << "120 seconds old: the engines are asked again";
}

TEST_F(CachedSearch, AnEmptyAnswerOrAPoisonedCacheIsNotKept) {
  // The first round would fill the cache if empty answers were kept. The second round, with the
  // same query, shows that they are not.
  for (int i = 0; i < 2; ++i) {
    const std::size_t before = requests();
    auto nothing = search("nothing matches");
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_TRUE(nothing->at("results").as_array().empty());
    EXPECT_GT(requests(), before) << "search " << i;
  }

  // An exception thrown inside with() reaches the caller and leaves the entries poisoned. From
  // then on a search can neither find nor store an answer, yet it must still succeed by asking the
  // engines.
  EXPECT_THROW((void)state_.search_cache.entries.with(
                   [](auto&) -> int { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
  for (int i = 0; i < 2; ++i) {
    const std::size_t before = requests();
    auto found = search("rust async");
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->contains("cached"));
    EXPECT_GT(requests(), before) << "search " << i;
  }
}

TEST_F(CachedSearch, HttpAndAutomaticSearchesShareTheHttpEntry) {
  auto http = entry("http");
  ASSERT_TRUE(http) << http.error();
  EXPECT_FALSE(http->contains("transport"));
  const std::size_t asked = requests();

  // The automatic search gets its answer from the entry the "http" search left. The stored record
  // has no "transport", so the value checked below is added on the way out.
  auto automatic = entry(std::nullopt);
  ASSERT_TRUE(automatic) << automatic.error();
  EXPECT_TRUE(automatic->at("cached").as_bool());
  EXPECT_EQ(automatic->at("transport").as_string(), "http");
  EXPECT_EQ(requests(), asked);
  EXPECT_EQ(pages_read_, 0);
}

}  // namespace
}  // namespace zendrik::web_research
