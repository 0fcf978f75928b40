// The search entry over a fake page reader and a fake HTTP search, on a
// clock the test moves: the request checks and their order, the choice of
// transport, the browser phase (engine order, back-off, its time budget,
// verification) and the records it answers and keeps.
#include "web_research/browser_search.h"
#include "web_research/candidates.h"
#include "web_research/search_html.h"
#include "web_research/test_time.h"

#include "lib/json.h"
#include "platform/text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zendrik::web_research {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using test::TestTime;

// These must be the hosts of a default EngineOrigins. The fake reader's answers and the back-off
// table are looked up by them, and with another host a scripted answer would go unused and the
// engine would seem to have no results.
constexpr std::string_view kDuckDuckGoHost = "html.duckduckgo.com";
constexpr std::string_view kGoogleHost = "www.google.com";
constexpr std::string_view kBingHost = "www.bing.com";

// `count` results about solar panels, on sites numbered from `first`.
json::array solar_results(std::size_t count, std::size_t first = 0) {
  // The titles and snippets repeat the words of the query because results that don't match it are
  // dropped. `first` keeps the sites of two engines apart: solar_results(2, 10) gives site10 and
  // site11.
  json::array items;
  for (std::size_t i = first; i < first + count; ++i) {
    items.push_back(json::object{{"url", fmt::format("https://site{}.example/solar", i)},
                                 {"title", fmt::format("Solar panels guide {}", i)},
                                 {"snippet", "How solar panels work."}});
  }
  return items;
}

json::value readable(json::array results) {
  return json::object{{"browser", json::object{{"name", "chromium"}}},
                      {"readable", true},
                      {"results", std::move(results)},
                      {"status", 200}};
}

// A worker stand-in: answers by the URL's host (a readable page without
// results when nothing is scripted) and records every call.
struct FakeReader {
  struct Call {
    std::string host;
    std::string url;
    std::optional<std::string> browser;
  };
  // Read at the time of each call, so a test can change the script between searches. An error here
  // stands for a failure of the worker itself, which ends the browser phase; a page without
  // results only moves it on to the next engine.
  std::map<std::string, std::expected<json::value, std::string>, std::less<>> answers;
  // Runs after the call is recorded and before its answer is returned. Moving the clock here makes
  // a read appear to take that long.
  std::function<void()> on_read;
  std::vector<Call> calls;

  // The returned function holds a pointer to this object, so the FakeReader must outlive it.
  // Functions from several calls share one script and one list of calls.
  PageReader reader() {
    return [this](std::string_view url, std::optional<std::string_view> browser) {
      const auto parsed = boost::urls::parse_uri(url);
      const std::string host = parsed ? std::string(parsed->host()) : std::string();
      calls.push_back(
          {host, std::string(url), browser ? std::optional<std::string>(*browser) : std::nullopt});
      if (on_read) on_read();
      const auto found = answers.find(host);
      return found != answers.end() ? found->second
                                    : std::expected<json::value, std::string>(readable({}));
    };
  }
  std::vector<std::string> hosts() const {
    std::vector<std::string> hosts;
    for (const auto& call : calls) hosts.push_back(call.host);
    return hosts;
  }
};

// The HTTP transport stand-in: answers `results` in a record like the real
// one's, and records the limit and language of every call.
struct FakeHttp {
  struct Call {
    std::string query;
    std::uint64_t limit;
    std::optional<std::string> language;
  };
  // Empty unless a test fills it, and an empty answer is what sends an automatic search on to the
  // browser.
  json::array results;
  std::vector<Call> calls;

  HttpSearch search() {
    return
        [this](
            std::string_view query, std::uint64_t limit,
            std::optional<std::string_view> language) -> std::expected<json::object, std::string> {
          calls.push_back({std::string(query), limit,
                           language ? std::optional<std::string>(*language) : std::nullopt});
          // The record has no "transport", so that field in an answer shows that the entry added
          // it, and its absence that the record was passed through.
          json::object record;
          record["engine"] = "duckduckgo";
          record["enginesTried"] = json::array{
              json::object{{"count", results.size()}, {"engine", "duckduckgo"}, {"ok", true}}};
          record["query"] = platform::trim(query);
          record["results"] = results;
          record["status"] = "complete";
          return record;
        };
  }
};

class SearchEntry : public ::testing::Test {
 protected:
  SearchEntry() {
    // The fixed date keeps the results independent of the day the tests run.
    setup_.settings = SearchSettings{EngineOrigins{}, web_content::Date{2025, 6, 1}};
    setup_.sources =
        [this](const std::string& url) -> std::expected<verification::Document, std::string> {
      // Counted before the lookup, so reads that end in the 404 count too.
      ++sources_read_;
      const auto found = sources_.find(url);
      if (found == sources_.end()) return std::unexpected("HTTP 404 Not Found");
      return found->second;
    };
  }

  std::expected<json::object, std::string> search(std::string_view query,
                                                  std::optional<std::string_view> browser,
                                                  std::uint64_t limit = 8,
                                                  std::optional<std::string_view> language = {}) {
    // The reader and the HTTP search are made anew for every call, but they write to the same
    // fakes. Recorded calls add up over a test until it clears them.
    return browser_search_with_reader(state_, query, limit, language, browser, reader_.reader(),
                                      http_.search(), setup_);
  }

  std::size_t cached_entries() {
    // A poisoned queue also gives 0 here, so a zero means an empty cache only in tests that don't
    // poison it.
    return state_.search_cache.entries.with([](const auto& queue) { return queue.size(); })
        .value_or(0);
  }

  std::optional<SteadyInstant> backed_off_until(std::string_view host) {
    // There are two layers: with() gives no value when the table is poisoned, and the inner
    // optional is empty when the host has no entry. value_or folds both into nullopt.
    return state_.backoff
        .with([&](auto& table) -> std::optional<SteadyInstant> {
          const auto found = table.find(std::string(host));
          if (found == table.end()) return std::nullopt;
          return found->second;
        })
        .value_or(std::nullopt);
  }

  // state_ takes its clock from time_, so time_ has to be declared first.
  TestTime time_;
  WebResearchState state_ = time_.make_state();
  FakeReader reader_;
  FakeHttp http_;
  BrowserSearchSetup setup_;
  std::map<std::string, verification::Document> sources_;
  int sources_read_ = 0;
};

// Leaves the table poisoned, as a thread that failed while holding it would.
template <class Table>
void poison(Table& table) {
  // The exception passes through with(), and the table refuses its value to later callers. The
  // explicit int return type is needed because a lambda that only throws would otherwise return
  // void.
  EXPECT_THROW((void)table.with([](auto&) -> int { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
}

TEST_F(SearchEntry, RequestsAreCheckedInOrderBeforeAnyTransport) {
  // The limit of 4096 counts characters, not bytes: these letters take two bytes each in UTF-8, so
  // the text is 8192 bytes long and still accepted.
  const std::string cyrillic_4096 = verification::repeated("я", 4096);
  const std::string bad_operator = "solar after:2024-13-45";
  // The expected texts are taken from the parser itself, so the table below checks that the entry
  // passes them on unchanged, whatever their wording.
  const auto operator_error = web_content::SearchQuery::parse(bad_operator);
  ASSERT_FALSE(operator_error) << "the case needs a query the operators refuse";
  const auto blank_error = web_content::SearchQuery::parse("   ");
  ASSERT_FALSE(blank_error);

  struct Case {
    std::string name;
    std::string query;
    std::optional<std::string> browser;
    std::optional<std::string> language;
    std::optional<std::string> error;  // none: the search runs
  };
  // The rows named "before" or with two faults in one request show which check comes first: the
  // browser name, then the operators, then the length, then the language. Changing that order
  // changes the message a caller gets.
  const std::vector<Case> cases = {
      {"capital browser name", "solar panels", "Chrome", {}, "Неизвестный браузер поиска."},
      {"browser name", "solar panels", "chrome", {}, {}},
      {"blank query", "   ", "chrome", {}, blank_error.error()},
      {"4096 Cyrillic letters", cyrillic_4096, "chrome", {}, {}},
      {"4097 Cyrillic letters", cyrillic_4096 + "я", "chrome", {}, "Неверный поисковый запрос."},
      {"capital language", "solar panels", "chrome", "EN", "language должен быть en, ru или auto"},
      {"browser before operators", bad_operator, "Chrome", {}, "Неизвестный браузер поиска."},
      {"operators before length",
       bad_operator + " " + std::string(4096, 'x'),
       "chrome",
       {},
       operator_error.error()},
      {"length before language", cyrillic_4096 + "я", "chrome", "EN", "Неверный поисковый запрос."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reader_.calls.clear();
    auto result = search(c.query, c.browser, 8, c.language);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
      EXPECT_TRUE(reader_.calls.empty());
    } else {
      // Nothing is scripted here, so the engines answer with pages without results. The search
      // still succeeds, which is enough to show that the request passed the checks.
      ASSERT_TRUE(result) << result.error();
      ASSERT_FALSE(reader_.calls.empty());
      EXPECT_EQ(reader_.calls.front().browser, c.browser) << "the name goes to the worker as given";
    }
  }
  EXPECT_TRUE(http_.calls.empty()) << "a named browser never asks the HTTP engines";
}

TEST_F(SearchEntry, TheLimitIsClampedForTheResultsAndTheKey) {
  reader_.answers[std::string(kDuckDuckGoHost)] = readable(solar_results(20));
  // Twenty results are on offer, so the limit alone decides the count: 0 is raised to 1, 100 is
  // cut to 15 and 8 stays. The three limits make three different keys, hence one read for each
  // row.
  const std::pair<std::uint64_t, std::size_t> cases[] = {{0, 1}, {100, 15}, {8, 8}};
  for (const auto& [limit, most] : cases) {
    SCOPED_TRACE(limit);
    auto result = search("solar panels", "chromium", limit);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->at("results").as_array().size(), most);
  }
  // 40 is cut to 15, so it finds the entry the limit 100 left.
  auto again = search("solar panels", "chromium", 40);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->contains("cached"));
  EXPECT_EQ(reader_.calls.size(), 3u);
}

TEST_F(SearchEntry, HttpAndPictureSearchesNeverReadThroughTheBrowser) {
  http_.results = solar_results(2);
  struct Case {
    std::string query;
    std::optional<std::string> browser;
  };
  // The imagesize operator outranks the browser: the second row names "chrome" and still goes over
  // HTTP.
  const Case cases[] = {{"solar panels", "http"},
                        {"solar panels imagesize:1920x1080", "chrome"},
                        {"solar panels imagesize:1920x1080", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " / " + c.browser.value_or("none"));
    http_.calls.clear();
    auto result = search(c.query, c.browser, 40, "en");
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->contains("transport"));
    ASSERT_EQ(http_.calls.size(), 1u);
    // The limit goes on unclamped here, unlike in an automatic search, where the entry cuts it to
    // 15 before it asks.
    EXPECT_EQ(http_.calls[0].limit, 40u) << "the limit as the caller gave it";
    EXPECT_EQ(http_.calls[0].query, c.query);
    EXPECT_EQ(http_.calls[0].language, "en");
  }
  EXPECT_TRUE(reader_.calls.empty());
  EXPECT_EQ(cached_entries(), 0u) << "the HTTP search's own cache is the only one they use";
}

TEST_F(SearchEntry, AutomaticSearchWithHttpResultsAnswersThem) {
  http_.results = solar_results(3);
  const std::optional<std::string> browsers[] = {std::nullopt, "auto"};
  for (const auto& browser : browsers) {
    auto result = search("solar panels", browser, 100);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->at("transport").as_string(), "http");
    EXPECT_EQ(result->at("results").as_array().size(), 3u);
  }
  // The second search asks HTTP again. The entry keeps no record of its own for an HTTP answer,
  // and the fake has no cache.
  ASSERT_EQ(http_.calls.size(), 2u);
  EXPECT_EQ(http_.calls[0].limit, 15u) << "the effective limit";
  EXPECT_TRUE(reader_.calls.empty());
  EXPECT_EQ(cached_entries(), 0u);
}

TEST_F(SearchEntry, AutomaticSearchFallsToTheBrowserAndKeepsItsRecord) {
  reader_.answers[std::string(kGoogleHost)] = readable(solar_results(2));
  // Bing has results too, so a phase that went on after Google would show up as a third call.
  reader_.answers[std::string(kBingHost)] = readable(solar_results(2, 10));
  auto result = search("solar panels", std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(reader_.hosts(), (std::vector<std::string>{"html.duckduckgo.com", "www.google.com"}))
      << "DuckDuckGo first, and the first engine with results ends the phase";
  EXPECT_EQ(reader_.calls[0].url, "https://html.duckduckgo.com/html/?q=solar+panels&kl=wt-wt");
  EXPECT_EQ(reader_.calls[1].url, "https://www.google.com/search?q=solar+panels&hl=en");
  EXPECT_EQ(reader_.calls[0].browser, std::nullopt) << "no name: the worker's own choice";

  json::object expected;
  expected["browser"] = json::object{{"name", "chromium"}};
  expected["engine"] = "google";
  // Only the browser's attempts are listed; the HTTP attempt that found nothing is left out when
  // the browser answers. DuckDuckGo's page was readable, but with a count of 0 its "ok" is false.
  expected["enginesTried"] = json::array{json::object{{"blocked", false},
                                                      {"count", 0},
                                                      {"engine", "duckduckgo"},
                                                      {"ok", false},
                                                      {"transport", "browser"}},
                                         json::object{{"blocked", false},
                                                      {"count", 2},
                                                      {"engine", "google"},
                                                      {"ok", true},
                                                      {"transport", "browser"}}};
  expected["filters"] = web_content::SearchQuery::parse("solar panels")->filters();
  expected["languageSource"] = "query";
  expected["query"] = "solar panels";
  expected["queryLanguage"] = "en";
  expected["results"] = solar_results(2);
  expected["sourcesChecked"] = 0;
  expected["status"] = "complete";
  expected["transport"] = "browser";
  EXPECT_EQ(to_sorted_json(*result), to_sorted_json(expected));

  // Kept under the browser key: "auto" finds it with no engine asked.
  time_.advance(119s);
  // The cache is looked up before any transport, so the HTTP count also stays at 1. A search
  // without a browser name and one with "auto" share the entry, now 119 seconds old and still
  // valid.
  auto again = search("solar panels", "auto");
  ASSERT_TRUE(again) << again.error();
  expected["cached"] = true;
  EXPECT_EQ(to_sorted_json(*again), to_sorted_json(expected));
  EXPECT_EQ(reader_.calls.size(), 2u);
  EXPECT_EQ(http_.calls.size(), 1u);
  ASSERT_EQ(cached_entries(), 1u);
  // The parts are the transport, the browser, the language, the effective limit and the query. The
  // language is the one found from the query, as none was passed.
  EXPECT_EQ(state_.search_cache.entries.with([](auto& q) { return q.front().key; }).value(),
            "browser:auto:en:8:solar panels");

  // A Russian query asks every engine in Russian.
  reader_.calls.clear();
  // Google and Bing still answer with the English solar pages. Those don't match the Russian
  // query, so the phase runs through all three engines.
  ASSERT_TRUE(search("солнечные панели", "chromium"));
  ASSERT_EQ(reader_.calls.size(), 3u);
  EXPECT_NE(reader_.calls[0].url.find("kl=ru-ru"), std::string::npos);
  EXPECT_NE(reader_.calls[1].url.find("hl=ru"), std::string::npos);
  EXPECT_NE(reader_.calls[2].url.find("mkt=ru-RU"), std::string::npos);
}

TEST_F(SearchEntry, WithoutBrowserResultsTheHttpRecordCarriesBothAttempts) {
  struct Case {
    std::string name;
    std::map<std::string, std::expected<json::value, std::string>, std::less<>> answers;
    std::vector<std::string> browser_engines;
  };
  // In the second row DuckDuckGo gives an empty page, then the worker fails on Google. That ends
  // the phase, so Bing is not asked and the failed read leaves no record. The automatic search
  // keeps its HTTP record and does not return the worker's error.
  const std::vector<Case> cases = {
      {"engines without results", {}, {"duckduckgo", "google", "bing"}},
      {"a worker error after one page",
       {{std::string(kGoogleHost), std::unexpected("Браузер недоступен.")}},
       {"duckduckgo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reader_.answers = c.answers;
    // The number of engines is put into the query to give each row its own: "solar panels 3" and
    // "solar panels 1".
    auto result = search(fmt::format("solar panels {}", c.browser_engines.size()), "auto");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->at("transport").as_string(), "http");
    EXPECT_TRUE(result->at("results").as_array().empty());
    const auto& tried = result->at("enginesTried").as_array();
    // The HTTP attempt plus the browser's: 1 + 3 = 4 in the first row and 1 + 1 = 2 in the second.
    ASSERT_EQ(tried.size(), 1 + c.browser_engines.size()) << to_sorted_json(*result);
    EXPECT_FALSE(tried[0].as_object().contains("transport")) << "the HTTP attempt comes first";
    for (std::size_t i = 0; i < c.browser_engines.size(); ++i) {
      EXPECT_EQ(tried[i + 1].at("engine").as_string(), c.browser_engines[i]);
      EXPECT_EQ(tried[i + 1].at("transport").as_string(), "browser");
    }
  }
  EXPECT_EQ(cached_entries(), 0u);
}

TEST_F(SearchEntry, ANamedBrowserAnswersItsOwnFailure) {
  // Pages with results, none about the query.
  json::array unrelated{json::object{
      {"url", "https://cooking.example/"}, {"title", "Pancakes"}, {"snippet", "Flour, milk."}}};
  // The pages are readable and do hold a result, so it is the check against the query that leaves
  // nothing to answer.
  for (const auto host : {kDuckDuckGoHost, kGoogleHost, kBingHost}) {
    reader_.answers[std::string(host)] = readable(unrelated);
  }
  auto partial = search("solar panels", "firefox");
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_EQ(partial->at("status").as_string(), "partial");
  EXPECT_EQ(partial->at("transport").as_string(), "browser");
  EXPECT_TRUE(partial->at("results").as_array().empty());
  EXPECT_EQ(partial->at("enginesTried").as_array().size(), 3u);
  EXPECT_EQ(partial->at("warnings"),
            json::array{"Браузер не вернул подтверждённые результаты. Проверки доступа не "
                        "обходятся; это не доказывает отсутствие источников."});
  EXPECT_FALSE(partial->contains("engine"));
  EXPECT_EQ(cached_entries(), 0u);
  // A partial record is not cached, so the same three engines are read again, 3 + 3 = 6. The
  // failing read that follows is the seventh.
  EXPECT_TRUE(search("solar panels", "firefox")) << "asked again";
  EXPECT_EQ(reader_.calls.size(), 6u);

  // With a named browser the worker's error becomes the answer. There is no HTTP record to fall
  // back on, and HTTP is not asked.
  reader_.answers[std::string(kDuckDuckGoHost)] = std::unexpected("Браузер недоступен.");
  auto failed = search("solar panels", "firefox");
  EXPECT_EQ(failed, std::unexpected(std::string("Браузер недоступен.")));
  EXPECT_EQ(reader_.calls.size(), 7u) << "a worker error ends the phase";
  EXPECT_TRUE(http_.calls.empty());
}

TEST_F(SearchEntry, AWallOrRefusalBacksTheHostOffForBothTransports) {
  // Two separate reasons for a back-off: DuckDuckGo's page is marked blocked although its status
  // is 200, and Google answers 503 without the mark. Bing gives a readable page without results,
  // which is no reason to back off.
  reader_.answers[std::string(kDuckDuckGoHost)] =
      json::object{{"blocked", true}, {"readable", false}, {"status", 200}};
  reader_.answers[std::string(kGoogleHost)] = json::object{{"readable", false}, {"status", 503}};
  const auto start = state_.now();
  ASSERT_TRUE(search("solar panels", "edge"));
  EXPECT_EQ(backed_off_until(kDuckDuckGoHost), start + 120s);
  EXPECT_EQ(backed_off_until(kGoogleHost), start + 120s);
  EXPECT_EQ(backed_off_until(kBingHost), std::nullopt);

  // The HTTP transport refuses the host without sending.
  int sent = 0;
  EngineTransport transport;
  // A fetch that would succeed, so the error below can only come from the back-off check made
  // before sending.
  transport.fetch = [&](EngineRequest&, const public_http::Guard&) {
    ++sent;
    return std::expected<EngineReply, std::string>(EngineReply{200, {}, "ok"});
  };
  const auto html_url = boost::urls::parse_uri("https://html.duckduckgo.com/html/?q=a").value();
  EXPECT_EQ(search_html(state_, html_url, {}, transport),
            std::unexpected(std::string(kBackingOffText)));
  EXPECT_EQ(sent, 0);

  // The browser skips both without a record until 120 s have passed.
  time_.advance(119s);
  reader_.calls.clear();
  auto skipped = search("solar panels again", "edge");
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(reader_.hosts(), std::vector<std::string>{"www.bing.com"});
  EXPECT_EQ(skipped->at("enginesTried").as_array().size(), 1u);
  // 119 s + 1 s: at exactly 120 seconds the back-off is over, and all three engines are read
  // again.
  time_.advance(1s);
  reader_.calls.clear();
  ASSERT_TRUE(search("solar panels once more", "edge"));
  EXPECT_EQ(reader_.calls.size(), 3u);
}

TEST_F(SearchEntry, AnHttpRefusalMakesTheBrowserSkipTheHost) {
  EngineTransport transport;
  transport.fetch = [](EngineRequest&, const public_http::Guard&) {
    // The Retry-After of 30 seconds comes from the HTTP side, and the test clock is not moved past
    // it. The browser reads the same table by host, so it goes straight to Google.
    return std::expected<EngineReply, std::string>(
        EngineReply{429, {{"Retry-After", "30"}}, "slow down"});
  };
  const auto html_url = boost::urls::parse_uri("https://html.duckduckgo.com/html/?q=a").value();
  EXPECT_FALSE(search_html(state_, html_url, {}, transport));
  ASSERT_TRUE(search("solar panels", "brave"));
  EXPECT_EQ(reader_.hosts(), (std::vector<std::string>{"www.google.com", "www.bing.com"}));
}

TEST_F(SearchEntry, NoEngineStartsAfterFifteenSeconds) {
  // The time is checked before an engine starts, and 15 s itself is still within the budget. With
  // 15 s a read, engines start at 0 and 15 and the third would start at 30, so two are read. With
  // 16 s the second would start at 16, so only one is.
  const std::pair<std::chrono::seconds, std::size_t> cases[] = {{15s, 2}, {16s, 1}};
  for (const auto& [per_read, reads] : cases) {
    SCOPED_TRACE(per_read.count());
    reader_.calls.clear();
    reader_.on_read = [&, per_read] { time_.advance(per_read); };
    ASSERT_TRUE(search(fmt::format("solar panels {}", per_read.count()), "safari"));
    EXPECT_EQ(reader_.calls.size(), reads);
  }
}

TEST_F(SearchEntry, APoisonedBackoffTableMakesSearchUnavailable) {
  poison(state_.backoff);
  // Without the back-off table the search can't tell which hosts asked to be left alone, so it
  // fails before the first read. A poisoned cache, in the next test, is no such obstacle.
  EXPECT_EQ(search("solar panels", "chromium"), std::unexpected(std::string("search unavailable")));
  EXPECT_TRUE(reader_.calls.empty());
}

TEST_F(SearchEntry, APoisonedCacheOnlyTurnsTheCacheOff) {
  reader_.answers[std::string(kDuckDuckGoHost)] = readable(solar_results(2));
  // Poisoned before the first search, so neither storing nor looking up works. Both rounds read
  // the engine and answer without the "cached" flag.
  poison(state_.search_cache.entries);
  for (int i = 0; i < 2; ++i) {
    auto result = search("solar panels", "chromium");
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->contains("cached"));
  }
  EXPECT_EQ(reader_.calls.size(), 2u);
}

TEST_F(SearchEntry, CacheKeysHoldTheQueryAsPassedAndTheBrowser) {
  reader_.answers[std::string(kDuckDuckGoHost)] = readable(solar_results(2));
  struct Case {
    std::string query;
    std::optional<std::string> browser;
    bool cached;
  };
  // The rows run in order on one cache. No name and "auto" share a key, while "chromium" and
  // "chrome" each have their own. Leading blanks make a new key as well, and the record gives the
  // query back with them.
  const Case cases[] = {
      {"solar panels", std::nullopt, false}, {"solar panels", "auto", true},
      {"  solar panels", "auto", false},     {"solar panels", "chromium", false},
      {"solar panels", "chromium", true},    {"solar panels", "chrome", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("'{}' / {}", c.query, c.browser.value_or("none")));
    auto result = search(c.query, c.browser);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->contains("cached"), c.cached);
    EXPECT_EQ(result->at("query").as_string(), c.query);
  }
}

TEST_F(SearchEntry, DatesAndFileTypesAreVerifiedOnTheSources) {
  const std::string pdf_url = "https://site1.example/solar.pdf";
  const std::string page_url = "https://site2.example/solar";
  // Each source meets just one of the two conditions: the PDF carries no publication date, and the
  // dated page is HTML. Both are offered for both queries, so the one result left shows which
  // source passed the check.
  sources_[pdf_url] = verification::document(pdf_url, "application/pdf", "%PDF-1.4\n");
  sources_[page_url] = verification::document(
      page_url, "text/html",
      R"(<html><head><meta property="article:published_time" content="2025-03-01T10:00:00Z">)"
      R"(</head><body>Solar panels</body></html>)");
  json::array items{
      json::object{{"url", pdf_url}, {"title", "Solar panels report"}, {"snippet", "solar"}},
      json::object{{"url", page_url}, {"title", "Solar panels news"}, {"snippet", "solar"}}};
  reader_.answers[std::string(kDuckDuckGoHost)] = readable(items);

  struct Case {
    std::string query;
    std::string url;
    bool date_range;
  };
  const Case cases[] = {{"solar panels filetype:pdf", pdf_url, false},
                        {"solar panels after:2025-01-01", page_url, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    sources_read_ = 0;
    auto result = search(c.query, "chromium");
    ASSERT_TRUE(result) << result.error();
    const auto& results = result->at("results").as_array();
    ASSERT_EQ(results.size(), 1u) << to_sorted_json(*result);
    EXPECT_EQ(results[0].at("url").as_string(), c.url);
    EXPECT_GE(result->at("sourcesChecked").to_number<int>(), 1);
    // sources_read_ counts every fetch, so the number reported may be lower but never higher. It
    // is set to zero for each row to keep the comparison within one search.
    EXPECT_LE(result->at("sourcesChecked").to_number<int>(), sources_read_);
    EXPECT_EQ(result->contains("dateRange"), c.date_range);
  }
}

TEST(SearchCache, EntriesAgeInWholeSecondsAndTheOldestLeavesFirst) {
  SearchCache cache;
  const SteadyInstant start{std::chrono::hours(1)};
  const json::object record{{"results", json::array{1}}};
  cache.store("a", start, record);
  // The age is cut to whole seconds before it is compared: 119,999 ms counts as 119 and is a hit,
  // while 120 s is not.
  auto hit = cache.lookup("a", start + 119'999ms);
  ASSERT_TRUE(hit);
  EXPECT_EQ(to_sorted_json(*hit), R"({"cached":true,"results":[1]})");
  EXPECT_FALSE(cache.lookup("a", start + 120s)) << "120 whole seconds";
  // The lookup that found the entry too old also removed it from the queue.
  EXPECT_EQ(cache.entries.with([](auto& queue) { return queue.size(); }).value(), 0u);

  // The cache holds 64 entries. Storing "key 0" to "key 64" makes 65, so one has to go, and it is
  // the one stored first.
  for (int i = 0; i < 65; ++i) cache.store(fmt::format("key {}", i), start, record);
  EXPECT_FALSE(cache.lookup("key 0", start)) << "the 65th store dropped the oldest";
  EXPECT_TRUE(cache.lookup("key 1", start));
  EXPECT_TRUE(cache.lookup("key 64", start));
  EXPECT_EQ(cache.entries.with([](auto& queue) { return queue.size(); }).value(), 64u);

  // Two stores of one key: the older answers.
  cache.store("twice", start, json::object{{"n", 1}});
  // A second store does not replace the first. The lookup meets the older entry first and answers
  // 1, so a newer record is not seen while the older one is still valid.
  cache.store("twice", start, json::object{{"n", 2}});
  EXPECT_EQ(cache.lookup("twice", start)->at("n").as_int64(), 1);
}

}  // namespace
}  // namespace zendrik::web_research
