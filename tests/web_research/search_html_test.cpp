// Fetching result pages: request shape, back-off, pacing and the answers'
// outcomes, over a fake fetcher and a clock the test moves.
#include "web_research/search_html.h"
#include "web_research/test_time.h"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zendrik::web_research {
namespace {

using namespace std::chrono_literals;

using test::TestTime;

// Holds copies of the request's fields, taken while the fetch runs, so a test can look at them
// after search_html has returned and its own request object is gone.
struct SentRequest {
  std::string url;
  std::string method;
  http::Headers headers;
  std::optional<std::string> body;
  // The time allowance that search_html hands to the transport. The fake only records it and never
  // enforces it.
  std::chrono::milliseconds budget;
};

// Answers every request with `reply` and records what was sent.
struct FakeEngine {
  // Served for every request until a test replaces it. The default is a plain successful page, so
  // a test sets only the parts its case is about.
  EngineReply reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, "<p>results</p>"};
  std::vector<SentRequest> sent;

  // The returned fetcher keeps a pointer to this object, so the engine must outlive the transport
  // and must not be moved. Calling this several times is fine: each transport appends to the same
  // `sent` and reads the current `reply`.
  EngineTransport transport() {
    EngineTransport transport;
    transport.fetch = [this](EngineRequest& request, const public_http::Guard&) {
      sent.push_back({std::string(request.url.buffer()), request.method, request.headers,
                      request.body, request.budget});
      // Hands out a copy, so the same reply can answer several requests and later edits to `reply`
      // affect only later ones.
      return std::expected<EngineReply, std::string>(reply);
    };
    return transport;
  }
};

// The parse result is dereferenced without a check, so the text must be a valid absolute URI. The
// return type owns its characters and does not depend on `text` staying alive.
boost::urls::url parse(std::string_view text) {
  return *boost::urls::parse_uri(text);
}

// An absent header reads as "(none)", which keeps it distinct from a header sent with an empty
// value and gives a readable failure message.
std::string header(const http::Headers& headers, std::string_view name) {
  const auto value = http::find_header(headers, name);
  return value ? std::string(*value) : std::string("(none)");
}

TEST(SearchHtml, ShapesTheRequestByEngineAndLanguage) {
  constexpr std::string_view kRussian = "ru-RU,ru;q=0.9,en;q=0.7";
  constexpr std::string_view kEnglish = "en-US,en;q=0.9";
  struct Case {
    const char* name;
    const char* url;
    std::string_view duckduckgo_origin;  // a configured DuckDuckGo html origin, or none
    const char* sent_url;
    const char* method;
    std::optional<std::string> body;
    std::string_view languages;
  };
  // For DuckDuckGo the text after `?` moves into the body byte for byte: `%26` and `+` stay as
  // written, because decoding `%26` would turn part of the query into a parameter separator.
  // Elsewhere the URL is untouched and there is no body. The language comes from `kl` or `mkt`, so
  // `q=ru` alone still gives English, and `mkt=en-US&kl=ru-ru` is English because `mkt` comes
  // first.
  const Case cases[] = {
      {"DuckDuckGo html posts its query as it stands",
       "https://html.duckduckgo.com/html/?q=%D0%BA%D0%BE%D1%82+%26+dog&kl=ru-ru",
       {},
       "https://html.duckduckgo.com/html/",
       "POST",
       "q=%D0%BA%D0%BE%D1%82+%26+dog&kl=ru-ru",
       kRussian},
      {"DuckDuckGo lite in English",
       "https://lite.duckduckgo.com/lite/?q=cats&kl=wt-wt&df=2024",
       {},
       "https://lite.duckduckgo.com/lite/",
       "POST",
       "q=cats&kl=wt-wt&df=2024",
       kEnglish},
      {"a configured DuckDuckGo origin is posted to as well",
       "http://ddg.test:8080/html/?q=a&kl=ru-ru", "http://ddg.test:8080",
       "http://ddg.test:8080/html/", "POST", "q=a&kl=ru-ru", kRussian},
      {"Bing keeps the query in the URL",
       "https://www.bing.com/search?q=a+b&mkt=ru-RU&cc=RU",
       {},
       "https://www.bing.com/search?q=a+b&mkt=ru-RU&cc=RU",
       "GET",
       std::nullopt,
       kRussian},
      {"the first kl or mkt decides",
       "https://www.bing.com/search?q=x&mkt=en-US&kl=ru-ru",
       {},
       "https://www.bing.com/search?q=x&mkt=en-US&kl=ru-ru",
       "GET",
       std::nullopt,
       kEnglish},
      {"a value of one letter is not Russian",
       "https://www.bing.com/search?mkt=r",
       {},
       "https://www.bing.com/search?mkt=r",
       "GET",
       std::nullopt,
       kEnglish},
      {"no locale parameter is English",
       "https://www.bing.com/images/search?q=ru",
       {},
       "https://www.bing.com/images/search?q=ru",
       "GET",
       std::nullopt,
       kEnglish},
      {"a host merely containing the name is not DuckDuckGo",
       "https://duckduckgo.com.example/html/?q=a",
       {},
       "https://duckduckgo.com.example/html/?q=a",
       "GET",
       std::nullopt,
       kEnglish},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTime time;
    auto state = time.make_state();
    FakeEngine engine;
    auto transport = engine.transport();
    // An empty entry leaves the transport's default origins in place. The override is what makes
    // the `ddg.test` host count as DuckDuckGo.
    if (!c.duckduckgo_origin.empty()) transport.origins.duckduckgo_html = c.duckduckgo_origin;
    ASSERT_EQ(search_html(state, parse(c.url), {}, transport), "<p>results</p>");
    // This has to be an ASSERT: `front()` below is undefined on an empty vector. A failure ends
    // the whole test, so later rows are not run.
    ASSERT_EQ(engine.sent.size(), 1u);
    const auto& sent = engine.sent.front();
    EXPECT_EQ(sent.url, c.sent_url);
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(header(sent.headers, "Accept-Language"), c.languages);
    // The form content type goes out only together with a body, so a GET must not carry it.
    EXPECT_EQ(header(sent.headers, "Content-Type"),
              c.body ? "application/x-www-form-urlencoded" : "(none)");
    EXPECT_EQ(sent.budget, 8000ms);
  }
}

TEST(SearchHtml, ReadsRetryAfterAsWholeSeconds) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t seconds;
  };
  // Digits alone are a number of seconds, held between 1 and 300: "0" becomes 1 and "1000" becomes
  // 300. Anything else, including a sign, a space, a unit, a date or no value, falls back to 60.
  // The two long rows sit on either side of the 64-bit limit: the largest value still parses and
  // is cut to 300, while one more fails to parse and gives 60.
  const Case cases[] = {
      {"5", 5},
      {"0", 1},
      {"300", 300},
      {"1000", 300},
      {"18446744073709551615", 300},
      {"18446744073709551616", 60},  // overflows 64 bits
      {"Wed, 21 Oct 2026 07:28:00 GMT", 60},
      {"+5", 60},
      {" 5", 60},
      {"5s", 60},
      {"", 60},
      {std::nullopt, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(absent)"));
    EXPECT_EQ(retry_after_seconds(c.value), c.seconds);
  }
}

TEST(SearchHtml, AccessChecksBackTheHostOffWithoutAskingItAgain) {
  struct Case {
    const char* name;
    int status;
    std::optional<std::string> retry_after;
    std::string body;
    std::chrono::seconds backs_off;
  };
  // A page can count as an access check by its body alone, even with status 200. The last column
  // is the wait after limits are applied, so "1000" blocks the host for 300 seconds and an
  // unusable value for 60.
  const Case cases[] = {
      {"a marker on a 200 page", 200, std::nullopt, "<div class=anomaly-modal></div>", 60s},
      {"a challenge page", 403, std::nullopt, "<script src=/cdn-cgi/challenge-platform/x>", 60s},
      {"429 with its wait", 429, "5", "slow down", 5s},
      {"503 with a date", 503, "Wed, 21 Oct 2026 07:28:00 GMT", "busy", 60s},
      {"503 asking for no wait still waits a second", 503, "0", "busy", 1s},
      {"429 asking too long waits five minutes", 429, "1000", "busy", 300s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTime time;
    auto state = time.make_state();
    FakeEngine engine;
    engine.reply.status = c.status;
    engine.reply.body = c.body;
    // Added beside the default Content-Type, which stays in place.
    if (c.retry_after) engine.reply.headers.emplace_back("Retry-After", *c.retry_after);
    const auto url = parse("https://www.bing.com/search?q=a");

    EXPECT_EQ(search_html(state, url, {}, engine.transport()),
              std::unexpected(std::string(kAccessCheckText)));
    // Stops one millisecond short of the deadline, for example at 4999 ms for a 5 second wait,
    // where the host must still be refused. The refusal has a different text from the access check
    // itself, which shows that the reply was not simply fetched again.
    time.advance(c.backs_off - 1ms);
    EXPECT_EQ(search_html(state, url, {}, engine.transport()),
              std::unexpected(std::string(kBackingOffText)));
    EXPECT_EQ(engine.sent.size(), 1u) << "a refusal sends nothing";
    // Other hosts are not held back.
    EXPECT_TRUE(
        search_html(state, parse("https://lite.duckduckgo.com/lite/?q=a"), {}, engine.transport())
            .error() == kAccessCheckText);

    // Reaches the deadline exactly: the host is open again at that instant, not one tick later.
    // The same state is used throughout, so this also shows that the entry expires without being
    // cleared.
    time.advance(1ms);
    engine.reply = EngineReply{200, {}, "fine"};
    EXPECT_EQ(search_html(state, url, {}, engine.transport()), "fine");
  }
}

TEST(SearchHtml, OtherAnswersFailWithoutBackingOff) {
  struct Case {
    const char* name;
    std::expected<EngineReply, std::string> reply;
    std::string error;
  };
  // A status without a known phrase ends the message right after the number. The oversized body is
  // one byte over the limit and arrives whole from the fake fetcher, so the refusal comes from
  // search_html and not from the transport. The transport's own error text passes through
  // unchanged.
  const Case cases[] = {
      {"404", EngineReply{404, {}, "gone"}, "поисковик вернул HTTP 404 Not Found"},
      {"500", EngineReply{500, {}, ""}, "поисковик вернул HTTP 500 Internal Server Error"},
      {"a code without a phrase", EngineReply{299, {}, ""}, "поисковик вернул HTTP 299"},
      {"a page over 5 MiB", EngineReply{200, {}, std::string(kMaxPageBytes + 1, 'a')},
       std::string(kPageTooLargeText)},
      {"the transport's own error", std::unexpected(std::string("истекло время ожидания страницы")),
       "истекло время ожидания страницы"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTime time;
    auto state = time.make_state();
    int calls = 0;
    EngineTransport transport;
    // FakeEngine can only return a reply, so this fetcher is written out to be able to return an
    // error as well.
    transport.fetch = [&](EngineRequest&, const public_http::Guard&) {
      ++calls;
      return c.reply;
    };
    const auto url = parse("https://www.bing.com/search?q=a");
    EXPECT_EQ(search_html(state, url, {}, transport), std::unexpected(c.error));
    // One second clears the pacing interval for the host. The second call must then reach the
    // fetcher again and give the same error; a back-off would have answered it with a refusal and
    // left `calls` at 1.
    time.advance(1s);
    EXPECT_EQ(search_html(state, url, {}, transport), std::unexpected(c.error));
    EXPECT_EQ(calls, 2);
  }
}

// Leaves the table poisoned, as a thread that failed while holding it would.
template <class Table>
void poison(Table& table) {
  // The exception leaves the callback while the table is held, which is what marks it unusable.
  // The explicit `int` is needed because a body that only throws would otherwise deduce `void`,
  // and `auto&` lets one lambda serve both table types.
  EXPECT_THROW((void)table.with([](auto&) -> int { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
}

TEST(SearchHtml, AnUnusableTableRefusesBeforeSending) {
  struct Case {
    const char* name;
    bool poison_backoff;
    bool poison_pacing;
  };
  // Each row spoils one table and leaves the other working, so either one alone must be enough to
  // stop the request.
  const Case cases[] = {
      {"back-off table", true, false},
      {"pacing table", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTime time;
    auto state = time.make_state();
    if (c.poison_backoff) poison(state.backoff);
    if (c.poison_pacing) poison(state.pacing);
    FakeEngine engine;
    EXPECT_EQ(search_html(state, parse("https://www.bing.com/search?q=a"), {}, engine.transport()),
              std::unexpected(std::string(kStateUnavailableText)));
    EXPECT_TRUE(engine.sent.empty());
  }
}

TEST(SearchHtml, DecodesThePageByItsHeaderOrItsOwnCharset) {
  struct Case {
    const char* name;
    http::Headers headers;
    std::string body;
    std::string text;
  };
  // The three bytes are "кот" in windows-1251 and are not valid UTF-8, so a wrong choice of
  // charset shows in the text. In the second row the header names utf-8 followed by a control
  // byte; if it were honoured, the Cyrillic letters would be lost.
  const Case cases[] = {
      {"windows-1251 by header",
       {{"Content-Type", "text/html; charset=Windows-1251"}},
       "\xEA\xEE\xF2",
       "кот"},
      {"a header with a control character is ignored, the page's charset counts",
       {{"Content-Type", "text/html; charset=utf-8\x01"}},
       "<meta charset=windows-1251>\xEA\xEE\xF2",
       "<meta charset=windows-1251>кот"},
      {"no header is UTF-8", {}, "кот", "кот"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTime time;
    auto state = time.make_state();
    FakeEngine engine;
    // Replaces the whole reply, headers included, so the default Content-Type cannot slip into the
    // row that has none.
    engine.reply = EngineReply{200, c.headers, c.body};
    EXPECT_EQ(search_html(state, parse("https://www.bing.com/search?q=a"), {}, engine.transport()),
              c.text);
  }
}

TEST(SearchHtml, PacesEachEngineASecondApart) {
  struct Case {
    const char* name;
    std::vector<const char*> urls;
    // The sleep before each request, in milliseconds.
    std::vector<long> waits;
  };
  const Case cases[] = {
      {"DuckDuckGo's html and lite endpoints pace together",
       {"https://html.duckduckgo.com/html/?q=a", "https://lite.duckduckgo.com/lite/?q=a",
        "https://duckduckgo.com/html/?q=a"},
       {0, 1000, 1000}},
      {"Bing is not held back by DuckDuckGo",
       {"https://html.duckduckgo.com/html/?q=a", "https://www.bing.com/search?q=a"},
       {0, 0}},
      {"each other host is its own key",
       {"https://www.bing.com/search?q=a", "https://www.bing.com/images/search?q=a",
        "https://bing.com/search?q=a"},
       {0, 1000, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTime time;
    auto state = time.make_state();
    FakeEngine engine;
    for (std::size_t i = 0; i < c.urls.size(); ++i) {
      SCOPED_TRACE(c.urls[i]);
      // Remembered so that a request that did not sleep counts as 0, instead of picking up the
      // sleep of the request before it.
      const std::size_t before = time.sleeps.size();
      ASSERT_TRUE(search_html(state, parse(c.urls[i]), {}, engine.transport()));
      const long waited =
          time.sleeps.size() == before
              ? 0
              : std::chrono::duration_cast<std::chrono::milliseconds>(time.sleeps.back()).count();
      EXPECT_EQ(waited, c.waits[i]);
    }
  }
}

TEST(SearchHtml, ConcurrentRequestsReserveSuccessiveSlots) {
  // Three requests take their slots before any of them sleeps: the slots are
  // one second apart, not all at the same instant.
  TestTime time;
  std::vector<std::chrono::steady_clock::duration> waits;
  // The sleep callback only records its argument and leaves the clock alone, so all three calls
  // see the same instant, as simultaneous requests would. Both callbacks refer to locals, which
  // therefore have to be declared before the state.
  WebResearchState state([&] { return time.now; },
                         [&](std::chrono::steady_clock::duration wait) { waits.push_back(wait); });
  FakeEngine engine;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        search_html(state, parse("https://html.duckduckgo.com/html/?q=a"), {}, engine.transport()));
  }
  // The slots fall at 0, 1 and 2 seconds. The first is due at once and causes no sleep, hence two
  // entries. If a slot were not recorded until after the sleep, both entries would be one second.
  EXPECT_EQ(waits, (std::vector<std::chrono::steady_clock::duration>{1s, 2s}));
  EXPECT_EQ(engine.sent.size(), 3u);
}

TEST(SearchHtml, ASleepingRequestHoldsNoTable) {
  // A DuckDuckGo request sleeps for its slot on another thread; meanwhile a
  // Bing request, which needs both tables, completes.
  TestTime time;
  // `sleeping` tells the test that the other thread has reached its sleep, and `wake` lets that
  // thread go on.
  std::promise<void> sleeping;
  std::promise<void> wake;
  auto woken = wake.get_future().share();
  WebResearchState state([&] { return time.now; },
                         [&](std::chrono::steady_clock::duration) {
                           // A promise can be set only once, so this test allows exactly one
                           // sleep; a second would throw here.
                           sleeping.set_value();
                           woken.wait();
                         });
  // The fetcher is called from two threads, so the record needs a lock.
  std::mutex sent_mutex;
  std::vector<std::string> sent;
  EngineTransport transport;
  transport.fetch = [&](EngineRequest& request, const public_http::Guard&) {
    std::lock_guard lock(sent_mutex);
    sent.emplace_back(request.url.host());
    return std::expected<EngineReply, std::string>(EngineReply{200, {}, "ok"});
  };
  const auto duckduckgo = parse("https://html.duckduckgo.com/html/?q=a");
  // Uses up the immediate DuckDuckGo slot, so that the next request to that engine has to sleep.
  ASSERT_TRUE(search_html(state, duckduckgo, {}, transport));

  // The launch policy matters: a deferred task would start only at `get()`, and the wait for
  // `sleeping` below would never end.
  auto paced =
      std::async(std::launch::async, [&] { return search_html(state, duckduckgo, {}, transport); });
  // Without this wait the Bing request could finish before the other thread had reached its sleep,
  // and the test would prove nothing.
  sleeping.get_future().wait();
  // If the sleeper held either table, this call would block and `wake` would never be set, so a
  // regression shows up as a hang and not as a failed comparison.
  EXPECT_EQ(search_html(state, parse("https://www.bing.com/search?q=a"), {}, transport), "ok");
  wake.set_value();
  EXPECT_EQ(paced.get(), "ok");
  // The sleeper's host comes last because it sends only after waking. `get()` has returned by now,
  // so the other thread's writes are complete and the vector can be read without the lock.
  EXPECT_EQ(sent, (std::vector<std::string>{"html.duckduckgo.com", "www.bing.com",
                                            "html.duckduckgo.com"}));
}

}  // namespace
}  // namespace zendrik::web_research
