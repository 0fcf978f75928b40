// The web search over HTTP against the search-engines stand-in: what goes
// over the wire (form posts, languages, pacing), back-off after a refusal,
// and the pages the fetcher refuses or decodes.
#include "web_research/search_engines.h"
#include "web_research/http_search.h"
#include "web_research/search_html.h"
#include "web_research/search_url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

namespace zendrik::web_research {
namespace {

// The state is passed to search() and not held here, so a test decides what its searches share:
// pacing and back-off carry over between calls on one state and start afresh with a new one.
class SearchEnginesTest : public ::testing::Test {
 protected:
  std::expected<boost::json::object, std::string> search(WebResearchState& state,
                                                         std::string_view query) {
    SearchSettings settings;
    settings.origins = engines_.origins();
    return search_over_http(state, query, 8, std::nullopt, engines_.guard(), settings);
  }

  // The log entries of one engine, in arrival order.
  std::vector<boost::json::object> logged(std::string_view engine) const {
    std::vector<boost::json::object> entries;
    for (const auto& entry : engines_.log()) {
      if (entry.at("engine").as_string() == engine) entries.push_back(entry.as_object());
    }
    return entries;
  }

  test::SearchEngines engines_;
};

std::vector<std::string> result_titles(const boost::json::object& result) {
  std::vector<std::string> titles;
  for (const auto& item : result.at("results").as_array()) {
    titles.emplace_back(item.at("title").as_string());
  }
  return titles;
}

TEST_F(SearchEnginesTest, ARussianQueryIsPostedToDuckDuckGoAndAskedOfBingInRussian) {
  WebResearchState state;
  auto result = search(state, "погода москва");
  ASSERT_TRUE(result) << result.error();

  // The count covers the html endpoint alone, since logged() matches the engine name exactly and
  // the lite endpoint goes by "duckduckgo-lite".
  const auto html = logged("duckduckgo");
  ASSERT_EQ(html.size(), 1u);
  EXPECT_EQ(html[0].at("method").as_string(), "POST");
  // The form is UTF-8, percent-encoded: each Cyrillic letter takes two bytes, so "п" becomes
  // %D0%BF, and the blank becomes "+". The kl field carries the region derived from the query's
  // language, as no language was passed.
  EXPECT_EQ(html[0].at("form").as_string(),
            "q=%D0%BF%D0%BE%D0%B3%D0%BE%D0%B4%D0%B0+%D0%BC%D0%BE%D1%81%D0%BA%D0%B2%D0%B0&kl=ru-ru");
  EXPECT_EQ(html[0].at("query").as_string(), "") << "the query goes in the body only";
  EXPECT_EQ(html[0].at("contentType").as_string(), "application/x-www-form-urlencoded");
  EXPECT_EQ(html[0].at("acceptLanguage").as_string(), "ru-RU,ru;q=0.9,en;q=0.7");

  const auto bing = logged("bing");
  ASSERT_EQ(bing.size(), 1u) << "three results are fewer than the eight wanted";
  EXPECT_EQ(bing[0].at("method").as_string(), "GET");
  EXPECT_EQ(bing[0].at("params").at("mkt").as_string(), "ru-RU");
  EXPECT_EQ(bing[0].at("params").at("q").as_string(), "погода москва");
  EXPECT_EQ(bing[0].at("acceptLanguage").as_string(), "ru-RU,ru;q=0.9,en;q=0.7");

  // When two engines contribute, their names are joined with "+" in the order they were asked.
  EXPECT_EQ(result->at("engine").as_string(), "duckduckgo+bing");
  EXPECT_EQ(result->at("queryLanguage").as_string(), "ru");
  EXPECT_EQ(result_titles(*result).front(), "Погода в Москве на неделю");
  EXPECT_EQ(result->at("results").as_array().front().at("url").as_string(),
            "https://pogoda.example.ru/moskva")
      << "DuckDuckGo's redirect link unwrapped";
}

TEST_F(SearchEnginesTest, ParallelSearchesPaceDuckDuckGoButNotBing) {
  WebResearchState state;  // the real clock and sleep
  // No result anywhere: each search asks html, lite and Bing.
  auto first = std::async(std::launch::async, [&] { return search(state, "nothing matches"); });
  // Both searches share one state, where the pacing is kept. With a state each, the two would not
  // wait for one another and the gaps checked below would not hold.
  auto second = std::async(std::launch::async, [&] { return search(state, "nothing matches"); });
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());

  std::vector<double> duckduckgo;
  std::vector<double> bing;
  for (const auto& entry : engines_.log()) {
    const double at = entry.at("arrivalMs").to_number<double>();
    (entry.at("engine").as_string() == "bing" ? bing : duckduckgo).push_back(at);
  }
  // Two searches ask html and lite once each, which makes four DuckDuckGo requests, and Bing once
  // each, which makes two. Both futures have been waited for, so the log is complete by now.
  ASSERT_EQ(duckduckgo.size(), 4u);
  ASSERT_EQ(bing.size(), 2u);
  // Slots are a second apart on the sender's clock; the margin covers the
  // network delay of the earlier request being the longer one.
  for (std::size_t i = 1; i < duckduckgo.size(); ++i) {
    // The gaps are taken over html and lite together, because the two endpoints share one sequence
    // of slots. Four requests therefore spread over about three seconds.
    EXPECT_GE(duckduckgo[i] - duckduckgo[i - 1], 900.0) << "request " << i;
  }
  // A Bing request paced behind DuckDuckGo would come after its last slot.
  EXPECT_LT(bing.front(), duckduckgo.back());
}

TEST_F(SearchEnginesTest, ARefusalBacksTheEngineOffForItsRetryAfter) {
  engines_.set_faults(R"({"duckduckgo":{"status":503,"retryAfter":5},
                          "duckduckgo-lite":{"status":503,"retryAfter":5},
                          "bing":{"status":503,"retryAfter":5}})");
  WebResearchState state;
  // The state runs on the real clock, so the moment of the refusal is not known exactly. Reading
  // the clock on either side of the search gives bounds for it.
  const auto before = state.now();
  auto refused = search(state, "rust async");
  const auto after = state.now();
  ASSERT_TRUE(refused) << refused.error();
  const auto logged_after_first = engines_.log().size();
  // One request each for html, lite and Bing: a 503 is not retried within the same search.
  EXPECT_EQ(logged_after_first, 3u);
  const std::vector<std::string> first_warnings = {
      "Поисковые интерфейсы временно недоступны: поиск не ответил: поисковик запросил проверку "
      "доступа. Можно читать известные первоисточники напрямую.",
      "Не удалось подтвердить подходящие источники; это не доказывает их отсутствие. Заданные "
      "фильтры сохранены."};
  EXPECT_EQ(refused->at("warnings").as_array(),
            (boost::json::array{first_warnings[0], first_warnings[1]}));

  // Five seconds from the moment the answer came, somewhere within the search.
  const auto until =
      state.backoff.with([&](auto& backoff) { return backoff.at("html.duckduckgo.test"); });
  // The outer result is empty only if the table was poisoned. A host without an entry would make
  // at() throw inside with() and fail the test there.
  ASSERT_TRUE(until);
  EXPECT_GE(*until, before + std::chrono::seconds(5));
  EXPECT_LE(*until, after + std::chrono::seconds(5));

  // This must run within five real seconds of the refusal. The search still succeeds, as a partial
  // record, and its warning names the temporary limit where the first one named an access check.
  auto skipped = search(state, "rust async");
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(engines_.log().size(), logged_after_first) << "no engine was asked again";
  EXPECT_EQ(skipped->at("warnings").as_array().front().as_string(),
            "Поисковые интерфейсы временно недоступны: поиск не ответил: поисковик временно "
            "ограничил запросы; используется резерв. Можно читать известные первоисточники "
            "напрямую.");
  EXPECT_EQ(skipped->at("status").as_string(), "partial");
}

TEST_F(SearchEnginesTest, PagesAreDecodedCappedAndBoundedInTime) {
  struct Case {
    std::string fault;
    std::string outcome;  // the error, or the first title read
  };
  // The size limit is inclusive: 5242880 bytes (5 * 1024 * 1024) are still read, and one byte more
  // is refused. The stalled row waits out the real 8000 ms limit, so this test takes at least that
  // long.
  const std::vector<Case> cases = {
      {R"({"duckduckgo":{"charset":"windows-1251"}})", "Погода в Москве на неделю"},
      {R"({"duckduckgo":{"bytes":5242881}})", "слишком большой ответ поисковика"},
      {R"({"duckduckgo":{"bytes":5242880}})", "Погода в Москве на неделю"},
      {R"({"duckduckgo":{"stall":true}})", "the exchange took longer than 8000 ms"},
  };
  const auto url =
      search_url(engines_.origins().duckduckgo_html + "/html/", "погода москва", {{"kl", "ru-ru"}});
  ASSERT_TRUE(url);
  EngineTransport transport;
  transport.origins = engines_.origins();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    engines_.set_faults(c.fault);
    // A new state for each row keeps the pacing and any back-off of one exchange from reaching the
    // next.
    WebResearchState state;
    auto page = search_html(state, *url, engines_.guard(), transport);
    // The outcome is compared on both paths, so a row also fails when it takes the wrong one: an
    // unexpected error does not equal a title, and a page that should have been refused yields a
    // title that does not equal the error text.
    if (!page) {
      EXPECT_EQ(page.error(), c.outcome);
      continue;
    }
    auto items = ddg_results(*page);
    ASSERT_TRUE(items && !items->empty());
    EXPECT_EQ(items->front().at("title").as_string(), c.outcome);
  }
}

}  // namespace
}  // namespace zendrik::web_research
