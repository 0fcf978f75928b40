// The web search over HTTP engines, over fake engine pages and an in-memory
// source reader: which engines are asked, what the result object says, the
// warnings in the order raised, image searches, and the refusals.
#include "web_research/http_search.h"
#include "web_research/candidates.h"
#include "web_research/filtered_results.h"

#include "web_content/parsed_query.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zendrik::web_research {
namespace {

using Page = std::expected<std::string, std::string>;
using verification::Document;

// Both fields go into the page templates as written, without HTML escaping, so titles and
// addresses used here have to be free of quotes, ampersands and angle brackets.
struct Link {
  std::string title;
  std::string url;
};

// Serves as the answer of both the html and the lite page, which the tests feed with the same
// markup. An empty list gives an explicit no-results block instead of an empty body: the search
// then records the engine as answering with zero results, "duckduckgo:ok:0", and not as failed.
std::string ddg_page(const std::vector<Link>& links) {
  if (links.empty()) return R"(<div class="no-results">No results.</div>)";
  std::string page;
  for (const auto& link : links) {
    page += fmt::format(R"(<div class="result"><a class="result__a" href="{}">{}</a>)"
                        R"(<a class="result__snippet">About {}</a></div>)",
                        link.url, link.title, link.title);
  }
  return page;
}

// Bing's counterpart of ddg_page, with the title repeated as the caption. An empty list again
// yields the engine's own no-results mark, so that the attempt reads "bing:ok:0" and stays
// distinct from a failed request.
std::string bing_page(const std::vector<Link>& links) {
  if (links.empty()) return R"(<ol><li class="b_no">No results</li></ol>)";
  std::string page = "<ol>";
  for (const auto& link : links) {
    page += fmt::format(
        R"(<li class="b_algo"><h2><a href="{}">{}</a></h2><div class="b_caption"><p>{}</p></div></li>)",
        link.url, link.title, link.title);
  }
  return page + "</ol>";
}

// n results "rust async <i>" at https://r.example/<i>.
std::vector<Link> numbered(int count, std::string_view host = "r.example") {
  // Each title holds both words of the query "rust async", which lets the results pass as
  // relevant; the "Pasta recipes" link further down shares no word with it and is excluded.
  // Counting starts at 1, so numbered(2) ends in /1 and /2, and the host tells the engines apart
  // where a test needs that.
  std::vector<Link> links;
  for (int i = 1; i <= count; ++i) {
    links.push_back({fmt::format("rust async {}", i), fmt::format("https://{}/{}", host, i)});
  }
  return links;
}

// Engine pages by request path; records every URL asked.
struct FakeEngines {
  // Only the path selects a page; host and query string are ignored. The key must match exactly,
  // trailing slash included: "/html/", "/lite/", "/search" and "/images/search" are the ones in
  // use. A path left out of the map acts as a failing engine.
  std::map<std::string, Page> pages;
  std::vector<std::string> asked;

  // The returned function holds a pointer to this object, so the FakeEngines must outlive it and
  // stay where it is. The address is recorded before the page is looked up, which is why requests
  // that fail also appear in asked.
  PageFetcher fetcher() {
    return [this](const boost::urls::url& url) -> Page {
      asked.emplace_back(url.buffer());
      const auto found = pages.find(std::string(url.path()));
      return found == pages.end() ? Page(std::unexpected("no such page")) : found->second;
    };
  }
};

// Sources by address; every other address fails as a 404 would. Verify
// reads its candidates on threads of their own, so the record is locked.
struct FakeSources {
  std::map<std::string, Document> pages;
  std::vector<std::string> read;
  // A std::mutex can be neither copied nor moved, and search() takes a FakeSources by value.
  // Holding the lock through a shared pointer keeps the struct copyable; copies share one lock
  // while each has its own read list.
  std::shared_ptr<std::mutex> read_lock = std::make_shared<std::mutex>();

  // The reader points back at this object, which therefore has to live until the search has
  // returned. A failed lookup is recorded like a successful one.
  verification::Reader reader() {
    return [this](const std::string& url) -> std::expected<Document, std::string> {
      {
        // The lock covers just the append. The lookup below needs none, because the tests fill
        // pages before the search starts and leave it alone while the threads read.
        const std::lock_guard lock(*read_lock);
        read.push_back(url);
      }
      const auto found = pages.find(url);
      if (found == pages.end()) return std::unexpected(std::string("HTTP 404 Not Found"));
      return found->second;
    };
  }
};

// The fixed day makes open date ranges independent of the clock: a query with only
// after:2024-01-01 gets the range 2024-01-02..2026-12-18. Expected strings in the date test depend
// on this value.
SearchSettings settings() {
  SearchSettings settings;
  settings.today = web_content::Date{2026, 12, 18};
  return settings;
}

// Runs a search that is expected to succeed. A failure is reported without ending the test and an
// empty object comes back, on which a later at() throws. The sources are a copy, so the addresses
// read are lost to the caller; a test that inspects them, or expects an error, calls
// search_language_with_reader itself.
boost::json::object search(std::string_view query, std::uint64_t limit, FakeEngines& engines,
                           std::optional<std::string_view> language = std::nullopt,
                           FakeSources sources = {}) {
  auto result = search_language_with_reader(query, limit, language, engines.fetcher(),
                                            sources.reader(), settings());
  EXPECT_TRUE(result.has_value()) << query << ": " << (result ? "" : result.error());
  return result.value_or(boost::json::object{});
}

// A missing key and an empty array both give an empty vector. Where the difference matters, the
// caller has to check contains() as well, as the engine table does for "warnings".
std::vector<std::string> strings(const boost::json::object& result, std::string_view key) {
  std::vector<std::string> texts;
  if (const auto* array = result.if_contains(key)) {
    for (const auto& value : array->as_array()) texts.emplace_back(value.as_string());
  }
  return texts;
}

std::vector<std::string> result_urls(const boost::json::object& result) {
  return verification::urls_of(result.at("results").as_array());
}

// "engine:ok:count" of each attempt, in order.
std::vector<std::string> attempts(const boost::json::object& result) {
  // The count is what the engine's page held, before the limit, the removal of repeats and the
  // relevance check: five links under a limit of 3 read "duckduckgo:ok:5", and an excluded Bing
  // page still reads "bing:ok:1".
  std::vector<std::string> records;
  for (const auto& value : result.at("enginesTried").as_array()) {
    const auto& record = value.as_object();
    records.push_back(fmt::format("{}:{}:{}", std::string_view(record.at("engine").as_string()),
                                  record.at("ok").as_bool() ? "ok" : "failed",
                                  record.at("count").to_number<int>()));
  }
  return records;
}

// Names come in the object's own order, which Boost.JSON keeps as inserted. Sorting them here
// would defeat the check that results are built with sorted keys.
std::vector<std::string> keys(const boost::json::object& object) {
  std::vector<std::string> names;
  for (const auto& entry : object) names.emplace_back(entry.key());
  return names;
}

// Expected when every engine failed. The word "refused" in the middle is the error carried by the
// failed page of the engine table, so the two have to change together.
const std::string kEnginesDown =
    "Поисковые интерфейсы временно недоступны: поиск не ответил: refused. Можно читать "
    "известные первоисточники напрямую.";
const std::string kMismatch = "Выдача резервного поисковика не соответствует запросу и исключена.";
// Says that no usable page came back and that this proves nothing about sources. It is expected
// when some engines failed and the remaining one answered with nothing, as opposed to
// kEnginesDown, where none answered.
const std::string kNoUsablePage =
    "Поиск временно не вернул пригодную выдачу; это не доказывает отсутствие источников.";
// Follows the more specific warning when the result list ends up empty for a reason other than
// clean empty answers. The rows that expect it also expect the status "partial".
const std::string kUnconfirmed =
    "Не удалось подтвердить подходящие источники; это не доказывает их отсутствие. Заданные "
    "фильтры сохранены.";
// Tells the reader that dates were checked against source metadata and undated sources dropped. It
// belongs to any query with a date bound, found or not, and comes after the other warnings.
const std::string kDates =
    "Даты проверены по метаданным источников (matchedDate/dateSource); источники без "
    "подтверждаемой даты исключены. Поиск не заменяет чтение текста через web_fetch.";

// The rows trace the order of engines. The html page is asked first, lite only when html gave
// nothing, and Bing when the results so far are fewer than the limit. With limit 3 and five html
// results the search stops at once; with limit 8 and two results it skips lite and goes on to
// Bing.
TEST(HttpSearch, AsksEnginesInTurnAndReportsEachOutcome) {
  const Page failed = std::unexpected(std::string("refused"));
  const std::vector<Link> irrelevant = {{"Pasta recipes", "https://food.example/pasta"}};
  struct Case {
    std::string name;
    std::uint64_t limit;
    // Answers of the three engines. Where an engine should stay unasked the row gives it the
    // failed page, though the proof lies in tried, which would list the extra attempt.
    Page html, lite, bing;
    // Engines that contributed results, joined by "+". When nothing was kept the name falls back
    // to "duckduckgo", even if Bing was the only one that answered with links.
    std::string engine;
    std::vector<std::string> tried;
    std::vector<std::string> urls;
    std::vector<std::string> warnings;
    // "partial" goes with an empty list that carries a warning. An empty list is still "complete"
    // when all the engines answered that they found nothing, and so is a filled one beside a Bing
    // page that failed or was excluded.
    std::string status;
  };
  const std::vector<Case> cases = {
      {"html fills the limit: nobody else is asked",
       3,
       ddg_page(numbered(5)),
       failed,
       failed,
       "duckduckgo",
       {"duckduckgo:ok:5"},
       {"https://r.example/1", "https://r.example/2", "https://r.example/3"},
       {},
       "complete"},
      {"html short of the limit: bing adds, repeats dropped",
       8,
       ddg_page(numbered(2)),
       failed,
       bing_page({{"rust async 2", "https://r.example/2"}, {"rust async b", "https://b.example/"}}),
       "duckduckgo+bing",
       {"duckduckgo:ok:2", "bing:ok:2"},
       {"https://r.example/1", "https://r.example/2", "https://b.example/"},
       {},
       "complete"},
      {"html empty, lite answers, bing adds",
       8,
       ddg_page({}),
       ddg_page(numbered(1, "l.example")),
       bing_page(numbered(1, "b.example")),
       "duckduckgo-lite+bing",
       {"duckduckgo:ok:0", "duckduckgo-lite:ok:1", "bing:ok:1"},
       {"https://l.example/1", "https://b.example/1"},
       {},
       "complete"},
      {"both DuckDuckGo pages empty or failed, bing kept",
       8,
       failed,
       ddg_page({}),
       bing_page(numbered(2, "b.example")),
       "bing",
       {"duckduckgo:failed:0", "duckduckgo-lite:ok:0", "bing:ok:2"},
       {"https://b.example/1", "https://b.example/2"},
       {},
       "complete"},
      {"every engine fails",
       8,
       failed,
       failed,
       failed,
       "duckduckgo",
       {"duckduckgo:failed:0", "duckduckgo-lite:failed:0", "bing:failed:0"},
       {},
       {kEnginesDown, kUnconfirmed},
       "partial"},
      {"every engine found nothing",
       8,
       ddg_page({}),
       ddg_page({}),
       bing_page({}),
       "duckduckgo",
       {"duckduckgo:ok:0", "duckduckgo-lite:ok:0", "bing:ok:0"},
       {},
       {},
       "complete"},
      {"html failed, lite failed, bing found nothing",
       8,
       failed,
       failed,
       bing_page({}),
       "duckduckgo",
       {"duckduckgo:failed:0", "duckduckgo-lite:failed:0", "bing:ok:0"},
       {},
       {kNoUsablePage, kUnconfirmed},
       "partial"},
      {"bing off topic beside html results",
       8,
       ddg_page(numbered(1)),
       failed,
       bing_page(irrelevant),
       "duckduckgo",
       {"duckduckgo:ok:1", "bing:ok:1"},
       {"https://r.example/1"},
       {kMismatch},
       "complete"},
      {"bing off topic and nothing else",
       8,
       ddg_page({}),
       ddg_page({}),
       bing_page(irrelevant),
       "duckduckgo",
       {"duckduckgo:ok:0", "duckduckgo-lite:ok:0", "bing:ok:1"},
       {},
       {kMismatch, kUnconfirmed},
       "partial"},
      {"bing fails beside html results: no warning",
       8,
       ddg_page(numbered(1)),
       failed,
       failed,
       "duckduckgo",
       {"duckduckgo:ok:1", "bing:failed:0"},
       {"https://r.example/1"},
       {},
       "complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngines engines;
    engines.pages = {{"/html/", c.html}, {"/lite/", c.lite}, {"/search", c.bing}};
    // The blanks around the query are deliberate: the result has to report it trimmed, as "rust
    // async".
    const auto result = search("  rust async ", c.limit, engines);
    EXPECT_EQ(result.at("engine").as_string(), c.engine);
    EXPECT_EQ(attempts(result), c.tried);
    EXPECT_EQ(result_urls(result), c.urls);
    EXPECT_EQ(strings(result, "warnings"), c.warnings);
    // strings() cannot tell an absent list from an empty one, so this line requires the key to be
    // left out when there is nothing to warn about.
    EXPECT_EQ(result.contains("warnings"), !c.warnings.empty());
    EXPECT_EQ(result.at("status").as_string(), c.status);
    EXPECT_EQ(result.at("query").as_string(), "rust async");
    // A query without operators needs no source to be read, hence neither the count of checked
    // sources nor a date range may appear.
    EXPECT_FALSE(result.contains("sourcesChecked"));
    EXPECT_FALSE(result.contains("dateRange"));
    const auto names = keys(result);
    EXPECT_TRUE(std::ranges::is_sorted(names)) << fmt::format("{}", fmt::join(names, ","));
  }
}

// A limit of 0 is raised to 1 and 40 is cut to 15, without an error. The page offers 20 links,
// more than the highest limit, so the number returned depends on the clamp alone.
TEST(HttpSearch, ClampsTheLimitToOneThroughFifteen) {
  struct Case {
    std::uint64_t limit;
    std::size_t results;
  };
  for (const auto& c : {Case{0, 1}, Case{1, 1}, Case{15, 15}, Case{40, 15}}) {
    SCOPED_TRACE(c.limit);
    FakeEngines engines;
    engines.pages = {{"/html/", ddg_page(numbered(20))}};
    const auto result = search("rust async", c.limit, engines);
    EXPECT_EQ(result.at("results").as_array().size(), c.results);
    EXPECT_EQ(engines.asked.size(), 1u) << "the html page alone filled the limit";
  }
}

// No pages are set, so each request fails and the search walks through all three engines, which
// exposes every address it builds. With no language or "auto" the query's script decides and the
// source is "query"; an explicit language wins over the text and is reported as "model". The last
// row shows the encoding: a space becomes "+", a plus "%2B", a colon "%3A".
TEST(HttpSearch, SettlesTheLanguageAndAsksEnginesInIt) {
  struct Case {
    std::string query;
    std::optional<std::string_view> language;
    std::string expected, source;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {"rust async",
       std::nullopt,
       "en",
       "query",
       {"https://html.duckduckgo.com/html/?q=rust+async&kl=wt-wt",
        "https://lite.duckduckgo.com/lite/?q=rust+async&kl=wt-wt",
        "https://www.bing.com/search?q=rust+async&mkt=en-US&cc=US&setlang=en"}},
      {"погода москва",
       "auto",
       "ru",
       "query",
       {"https://html.duckduckgo.com/html/"
        "?q=%D0%BF%D0%BE%D0%B3%D0%BE%D0%B4%D0%B0+%D0%BC%D0%BE%D1%81%D0%BA%D0%B2%D0%B0&kl=ru-ru",
        "https://lite.duckduckgo.com/lite/"
        "?q=%D0%BF%D0%BE%D0%B3%D0%BE%D0%B4%D0%B0+%D0%BC%D0%BE%D1%81%D0%BA%D0%B2%D0%B0&kl=ru-ru",
        "https://www.bing.com/search"
        "?q=%D0%BF%D0%BE%D0%B3%D0%BE%D0%B4%D0%B0+%D0%BC%D0%BE%D1%81%D0%BA%D0%B2%D0%B0"
        "&mkt=ru-RU&cc=RU&setlang=ru"}},
      {"rust async",
       "ru",
       "ru",
       "model",
       {"https://html.duckduckgo.com/html/?q=rust+async&kl=ru-ru",
        "https://lite.duckduckgo.com/lite/?q=rust+async&kl=ru-ru",
        "https://www.bing.com/search?q=rust+async&mkt=ru-RU&cc=RU&setlang=ru"}},
      {"C++ -site:a.example",
       "en",
       "en",
       "model",
       {"https://html.duckduckgo.com/html/?q=C%2B%2B+-site%3Aa.example&kl=wt-wt",
        "https://lite.duckduckgo.com/lite/?q=C%2B%2B+-site%3Aa.example&kl=wt-wt",
        "https://www.bing.com/search?q=C%2B%2B+-site%3Aa.example&mkt=en-US&cc=US&setlang=en"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    FakeEngines engines;
    const auto result = search(c.query, 8, engines, c.language);
    EXPECT_EQ(result.at("queryLanguage").as_string(), c.expected);
    EXPECT_EQ(result.at("languageSource").as_string(), c.source);
    EXPECT_EQ(engines.asked, c.asked);
  }
}

// One FakeEngines serves both searches, so asked holds the three text requests followed by the
// image request. With every page missing, the text search still returns a result with warnings,
// while the image search returns an error.
TEST(HttpSearch, AsksTheConfiguredOrigins) {
  FakeEngines engines;
  auto configured = settings();
  configured.origins = {"http://html.ddg.test:8080", "http://lite.ddg.test:8080",
                        "http://www.bing.test:8080", "http://www.google.test:8080"};
  FakeSources sources;
  ASSERT_TRUE(search_language_with_reader("rust", 8, "en", engines.fetcher(), sources.reader(),
                                          configured));
  ASSERT_TRUE(search_language_with_reader("lake imagesize:10x20", 8, "en", engines.fetcher(),
                                          sources.reader(), configured)
                  .error()
                  .starts_with("поиск изображений не ответил"));
  // The image size appears twice in the last address: as the words "10x20" in the query and as
  // custom_10_20 in the filter. The fourth origin is configured, yet no request to it is expected.
  EXPECT_EQ(engines.asked,
            (std::vector<std::string>{
                "http://html.ddg.test:8080/html/?q=rust&kl=wt-wt",
                "http://lite.ddg.test:8080/lite/?q=rust&kl=wt-wt",
                "http://www.bing.test:8080/search?q=rust&mkt=en-US&cc=US&setlang=en",
                "http://www.bing.test:8080/images/search"
                "?q=lake+10x20&qft=%2Bfilterui%3Aimagesize-custom_10_20&form=IRFLTR&mkt=en-US"}));
}

TEST(HttpSearch, DateBoundsAreVerifiedAndSaidLast) {
  Document dated = verification::document("https://r.example/1", "text/html", "<p>page</p>");
  // The body holds no date, which leaves this header as the only evidence. 5 March 2024 lies
  // inside the range the query asks for.
  dated.last_modified = "Tue, 05 Mar 2024 10:00:00 GMT";
  struct Case {
    std::string name;
    std::map<std::string, Document> sources;
    std::vector<std::string> urls;
    std::vector<std::string> warnings;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"a source confirms its date",
       {{"https://r.example/1", dated}},
       {"https://r.example/1"},
       {kDates},
       "complete"},
      {"no source can be read", {}, {}, {kUnconfirmed, kDates}, "partial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngines engines;
    engines.pages = {{"/html/", ddg_page(numbered(2))}, {"/search", bing_page({})}};
    FakeSources sources;
    sources.pages = c.sources;
    // The bound itself is excluded, so after:2024-01-01 starts the range on 2 January, and the
    // missing end is filled with the day from settings(). The operator leaves the search words and
    // reaches DuckDuckGo as the df parameter.
    const auto result = search("rust async after:2024-01-01", 8, engines, "en", sources);
    EXPECT_EQ(result.at("dateRange").as_string(), "2024-01-02..2026-12-18");
    EXPECT_EQ(engines.asked.at(0),
              "https://html.duckduckgo.com/html/?q=rust+async&kl=wt-wt&df=2024-01-02..2026-12-18");
    EXPECT_EQ(attempts(result), (std::vector<std::string>{"duckduckgo:ok:2", "bing:ok:0"}))
        << "a date bound asks Bing even with enough candidates";
    EXPECT_EQ(result_urls(result), c.urls);
    EXPECT_EQ(strings(result, "warnings"), c.warnings);
    EXPECT_EQ(result.at("status").as_string(), c.status);
    // Both links count as checked in either case, though at most one can be read: a failed read is
    // part of the count.
    EXPECT_EQ(result.at("sourcesChecked").to_number<int>(), 2);
  }
}

// When the engines find nothing, a site: operator makes the search try the root of that site; a
// query without one reads nothing. The root fails to load here, since sources has no pages, and
// the status is still "complete".
TEST(HttpSearch, SitesWithoutResultsAreLookedUpAtTheirRoots) {
  struct Case {
    std::string query;
    std::vector<std::string> read;
  };
  for (const auto& c :
       {Case{"manual site:docs.example.org", {"https://docs.example.org/"}}, Case{"manual", {}}}) {
    SCOPED_TRACE(c.query);
    FakeEngines engines;
    engines.pages = {
        {"/html/", ddg_page({})}, {"/lite/", ddg_page({})}, {"/search", bing_page({})}};
    FakeSources sources;
    auto result = search_language_with_reader(c.query, 8, "en", engines.fetcher(), sources.reader(),
                                              settings());
    ASSERT_TRUE(result);
    EXPECT_EQ(sources.read, c.read);
    EXPECT_EQ(result->contains("sourcesChecked"), !c.read.empty());
    EXPECT_EQ(result->at("status").as_string(), "complete");
  }
}

// Builds one Bing image tile: the picture and page addresses sit in a JSON text inside the m
// attribute, and the size stands in a separate label. Doubled braces in the format string are
// literal braces.
std::string tile(std::string_view image, std::string_view page, std::string_view size) {
  const std::string metadata = fmt::format(
      R"({{"murl":"{}","purl":"{}","turl":"https://tse.example/t","t":"Lake","desc":"A lake"}})",
      image, page);
  std::string quoted;
  // The JSON's quotes must become entities, or the first one would close the attribute that holds
  // it. Other characters pass unchanged.
  for (char c : metadata) quoted += c == '"' ? std::string("&quot;") : std::string(1, c);
  return fmt::format(R"(<li><a class="img iusc" m="{}"></a><span aria-label="{}"></span></li>)",
                     quoted, size);
}

// The tiles for b and c miss the size by one pixel on one side and are dropped. The second tile
// for a.jpg has the right size but repeats a picture already kept, so its page is dropped too. The
// spellings "800 × 600" and "+800 x 600" both count as exact. Results carry the address of the
// page, not of the picture.
TEST(HttpSearch, ImageSearchKeepsTheExactSizeOncePerPicture) {
  FakeEngines engines;
  engines.pages = {{"/images/search",
                    "<ul>" + tile("https://img.example/a.jpg", "https://p.example/a", "800 × 600") +
                        tile("https://img.example/b.jpg", "https://p.example/b", "801 x 600") +
                        tile("https://img.example/c.jpg", "https://p.example/c", "800 x 599") +
                        tile("https://img.example/a.jpg", "https://p.example/again", "800x600") +
                        tile("https://img.example/d.jpg", "https://p.example/d", "+800 x 600") +
                        "</ul>"}};
  const auto result = search("mountain lake imagesize:800x600", 8, engines);
  EXPECT_EQ(result_urls(result),
            (std::vector<std::string>{"https://p.example/a", "https://p.example/d"}));
  // The full list of keys also fixes what is absent: a plain image search has no status, no
  // enginesTried and no sourcesChecked.
  EXPECT_EQ(keys(result),
            (std::vector<std::string>{"engine", "filters", "imageSize", "kind", "query",
                                      "queryLanguage", "results", "warnings"}));
  EXPECT_EQ(result.at("engine").as_string(), "bing-images");
  EXPECT_EQ(result.at("kind").as_string(), "images");
  EXPECT_EQ(result.at("imageSize").as_string(), "800x600");
  EXPECT_EQ(strings(result, "warnings"),
            (std::vector<std::string>{"Размер взят из метаданных поисковика; исходные файлы не "
                                      "загружены и не декодированы."}));
  ASSERT_EQ(engines.asked.size(), 1u) << "DuckDuckGo is never asked for pictures";
  EXPECT_TRUE(
      engines.asked[0].starts_with("https://www.bing.com/images/search?q=mountain+lake+800x600&"));
}

// Adding a file type to an image search turns on the reading of sources. Since none can be read,
// the one tile of the right size is dropped and the result becomes "partial". The test asks only
// for a count above zero, leaving open how many reads one candidate takes.
TEST(HttpSearch, ImageSearchWithAFileTypeReportsItsVerification) {
  FakeEngines engines;
  engines.pages = {
      {"/images/search",
       "<ul>" + tile("https://img.example/a.jpg", "https://p.example/a", "800 x 600") + "</ul>"}};
  FakeSources sources;  // nothing can be read: nothing is confirmed
  const auto result =
      search("mountain lake imagesize:800x600 filetype:jpg", 8, engines, std::nullopt, sources);
  EXPECT_TRUE(result.at("results").as_array().empty());
  EXPECT_EQ(result.at("status").as_string(), "partial");
  EXPECT_GT(result.at("sourcesChecked").to_number<int>(), 0);
  EXPECT_FALSE(result.contains("enginesTried"));
}

// Two different marks count as an honest empty answer. A page with neither tiles nor a mark is an
// error, because it cannot be told from a changed layout, and a failed request keeps its own text
// after the prefix.
TEST(HttpSearch, ImageSearchFailuresAreErrors) {
  struct Case {
    Page page;
    std::string outcome;  // the error, or "" for an empty result
  };
  const std::vector<Case> cases = {
      {R"(<div class="b_no">Nothing</div>)", ""},
      {R"(<div id="no_results"></div>)", ""},
      {"<ul><li>no tiles</li></ul>", "не удалось прочитать выдачу Bing Images"},
      {R"(<script src="/anomaly.js"></script>)", "Bing Images запросил проверку доступа"},
      {std::unexpected(std::string("timed out")), "поиск изображений не ответил: timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    FakeEngines engines;
    engines.pages = {{"/images/search", c.page}};
    FakeSources sources;
    const auto result = search_language_with_reader(
        "lake imagesize:800x600", 8, std::nullopt, engines.fetcher(), sources.reader(), settings());
    if (c.outcome.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(result->at("results").as_array().empty());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.outcome);
    }
  }
}

// The length is counted in characters: longest has 4096 of them but 8192 bytes, and is accepted,
// while one letter more is refused. The row with both a bad size and an overlong text shows that
// length is checked before operators. Language codes are case-sensitive, so "EN" is refused.
TEST(HttpSearch, RefusesQueriesBeforeAskingAnyone) {
  std::string longest;
  for (int i = 0; i < 4096; ++i) longest += "я";
  struct Case {
    std::string query;
    std::optional<std::string_view> language;
    std::string error;  // "" when the query is searched
  };
  const std::vector<Case> cases = {
      {"", std::nullopt, "пустой поисковый запрос"},
      {" \t\n ", std::nullopt, "пустой поисковый запрос"},
      {longest + "я", std::nullopt, "слишком длинный поисковый запрос"},
      {"imagesize:abc " + longest, std::nullopt, "слишком длинный поисковый запрос"},
      {longest, std::nullopt, ""},
      {"lake imagesize:abc", std::nullopt, "imagesize: требует точный размер"},
      {"rust", "EN", "language должен быть en, ru или auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 40));
    FakeEngines engines;
    FakeSources sources;
    const auto result = search_language_with_reader(c.query, 8, c.language, engines.fetcher(),
                                                    sources.reader(), settings());
    // An accepted query returns a value even though no engine has a page to give, so this row
    // tests acceptance alone.
    if (c.error.empty()) {
      EXPECT_TRUE(result);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    EXPECT_TRUE(engines.asked.empty());
  }
}

// The limit counts kept items, not items looked at: the excluded site and the repeated address use
// up no place, so b.example still fits under a limit of 2 and c.example does not. Of two items
// with one address the earlier stays, title included.
TEST(FilteredResults, KeepsAdmittedItemsOncePerUrlUpToTheLimit) {
  const auto query = web_content::parsed_query("rust -site:spam.example");
  const auto items = boost::json::array{
      boost::json::object{{"url", "https://a.example/"}, {"title", "first"}},
      boost::json::object{{"url", "https://spam.example/"}, {"title", "excluded"}},
      boost::json::object{{"url", "https://a.example/"}, {"title", "again"}},
      boost::json::object{{"url", "https://b.example/"}},
      boost::json::object{{"url", "https://c.example/"}},
  };
  const auto kept = filtered_results(query, items, 2);
  EXPECT_EQ(verification::urls_of(kept),
            (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
  EXPECT_EQ(kept[0].at("title").as_string(), "first");
}

// A missing url and one that is not a string are both treated as an empty address, so the second
// item is a repeat of the first and is dropped. That leaves room for a.example before the limit of
// 2 cuts off the rest.
TEST(FilteredResults, ItemsWithoutAnAddressShareTheEmptyOne) {
  const auto kept = without_repeated_urls(
      boost::json::array{boost::json::object{{"title", "a"}}, boost::json::object{{"url", 5}},
                         boost::json::object{{"url", "https://a.example/"}},
                         boost::json::object{{"url", "https://b.example/"}}},
      2);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].at("title").as_string(), "a");
  EXPECT_EQ(kept[1].at("url").as_string(), "https://a.example/");
}

}  // namespace
}  // namespace zendrik::web_research
