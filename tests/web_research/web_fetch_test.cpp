// The web fetch tool against a scripted loopback server reached through the
// host map ("site.test"), with fake browser workers: the arguments, the
// content rules, the modes and which cache key each answer leaves behind.
#include "web_research/web_fetch.h"
#include "agent_kernel/gate.h"
#include "fetch_answer.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/state_registry.h"
#include "platform/base64.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "web_research/fetch_steps.h"
#include "web_research/page_cache.h"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace zendrik::web_research {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using external_browser::Runtime;
using external_browser::WorkerSetup;
using test::Exchange;
using test::RecordedRequest;

// `chars` characters (a multiple of 5) of Cyrillic, emoji and spaces.
std::string long_text(std::size_t chars) {
  // One repeat is 5 characters but 11 bytes in UTF-8: three letters of 2, an emoji of 4 and a
  // space. 30,000 characters are thus 66,000 bytes, and code that counted bytes would give visibly
  // different windows. A count that is not a multiple of 5 is rounded down.
  std::string text;
  for (std::size_t i = 0; i < chars / 5; ++i) text += "абв😀 ";
  return text;
}

// Served under two content types: as application/pdf, and as application/octet-stream, where only
// the leading bytes show that it is a PDF.
const std::string kPdfBytes = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

class WebFetch : public ::testing::Test {
 protected:
  // The handler runs against this object, reading article_ and page_text_ at each request, so a
  // test that changes either one changes the next answer.
  WebFetch()
      : server_([this](const RecordedRequest& request, Exchange& exchange) {
          handle(request, exchange);
        }) {
    register_states(states_);
  }

  void handle(const RecordedRequest& request, Exchange& exchange) {
    // Cuts the query string off. With no "?" find gives npos, and substr then keeps the whole
    // target.
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/article")
      exchange.respond(200, {{"Content-Type", "text/plain; charset=utf-8"}}, article_);
    else if (path == "/page")
      exchange.respond(200, {{"Content-Type", "text/html; charset=utf-8"}},
                       "<html><head><title>Page</title></head><body><main><p>" + page_text_ +
                           "</p></main></body></html>");
    else if (path == "/missing")
      exchange.respond(404, {{"Content-Type", "text/html"}},
                       "<html><body><main><p>Nothing here, sorry.</p></main></body></html>");
    else if (path == "/image.png")
      exchange.respond(200, {{"Content-Type", "image/PNG"}}, "\x89PNG\r\n");
    else if (path == "/doc.pdf")
      exchange.respond(200, {{"Content-Type", "application/pdf"}}, kPdfBytes);
    else if (path == "/octet")
      exchange.respond(200, {{"Content-Type", "application/octet-stream"}}, kPdfBytes);
    else if (path == "/full.pdf") {
      // Sends no Content-Length, so closing the connection is what ends the body. The padding
      // makes the body exactly kMaxBodyBytes long, and ContentRules expects a body that just fills
      // the limit to be reported as truncated.
      exchange.head(200, {{"Content-Type", "application/pdf"}, {"Connection", "close"}});
      exchange.write(kPdfBytes + std::string(kMaxBodyBytes - kPdfBytes.size(), ' '));
      exchange.close();
    } else if (path == "/data.json")
      exchange.respond(200, {{"Content-Type", "application/json"}}, R"({"a": "<b>"})");
    else if (path == "/feed.xml")
      exchange.respond(200, {{"Content-Type", "application/xml"}},
                       "  <html><body><main><p>Feed text here.</p></main></body></html>");
    else if (path == "/untyped")
      exchange.respond(200, {}, "plain words");
    else if (path == "/cut") {
      // Announces 100 bytes and sends 9 before closing, so the client can tell that the body is
      // incomplete.
      exchange.head(200, {{"Content-Type", "text/plain"}, {"Content-Length", "100"}});
      exchange.write("only part");
      exchange.close();
    } else if (path == "/to-loopback")
      exchange.respond(302, {{"Location", loopback_.url("/secret")}}, "");
    else
      exchange.respond(404, {}, "");
  }

  // Uses the name from the hosts file. The server's own loopback address is refused, as
  // FailedReadsAreErrorTexts shows.
  std::string url(std::string_view path) const {
    return "http://site.test:" + std::to_string(server_.port()) + std::string(path);
  }

  // A fake worker: answers `answer` (one JSON line) after taking the
  // request, which it appends to the worker log.
  WorkerSetup worker(std::string_view answer) {
    // Each call writes a script under a new number, so a setup made earlier keeps its own answer.
    // The quoted 'EOF' stops the shell from expanding "$" or backslashes in the answer. The
    // request is logged before the answer is printed, one line for each run.
    const fs::path script = dir_.write("worker" + std::to_string(++scripts_) + ".sh",
                                       "IFS= read -r request\nprintf '%s\\n' \"$request\" >> '" +
                                           worker_log().string() + "'\ncat <<'EOF'\n" +
                                           std::string(answer) + "\nEOF\n");
    // The script path is captured by value, because the setup outlives this call.
    return WorkerSetup{
        [script] {
          return std::expected<Runtime, std::string>(Runtime{"/bin/sh", script});
        },
        {.permit_wait = std::chrono::seconds(60), .run_limit = std::chrono::seconds(60)}};
  }
  WorkerSetup readable_worker() {
    return worker(R"({"ok":true,"result":{"readable":true,"title":"B","text":"browser text"}})");
  }
  // The error text is expected back in two places: as the error of a fetch that named a browser,
  // and as the reason in browserFallback when the plain page is still answered.
  WorkerSetup failing_worker() { return worker(R"({"ok":false,"error":"Браузер недоступен."})"); }
  fs::path worker_log() const { return dir_.path() / "worker.log"; }
  // Before the first worker has run there is no log; the stream then fails to open, the loop never
  // starts and the count is 0.
  std::size_t worker_requests() const {
    std::ifstream in(worker_log());
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  // Goes through the fixture's cache_, so fetches within one test see each other's stored pages.
  // The command test at the end uses the registry's PageCache instead.
  std::expected<json::object, std::string> fetch(FetchRequest request, WorkerSetup setup) {
    return web_fetch_native(cache_, state(), &app_, request, FetchSetup{{}, std::move(setup)});
  }
  // With the failing worker as default, a page answered here comes from the HTTP read or the
  // cache, never from a browser.
  std::expected<json::object, std::string> fetch(FetchRequest request) {
    return fetch(std::move(request), failing_worker());
  }
  WebResearchState& state() { return *states_.get<WebResearchState>(); }

  // Each case runs in a process of its own: the host map is set before any
  // guard reads it.
  test::TempDir dir_;
  // Writes into dir_ while it is initialised, so dir_ has to be declared before it.
  const test::ScopedEnv hosts_{"ZENDRIK_WEB_HOSTS_FILE",
                               dir_.write("hosts", "site.test 127.0.0.1\n").string()};
  // The only clock cache_ sees. Time stands still until a test adds to it, so expiry can be tested
  // to the millisecond without sleeping.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  PageCache cache_{[this] { return now_; }};
  StateRegistry states_;
  HeadlessApp app_{states_};
  std::string article_ = long_text(30'000);
  std::string page_text_ = "A readable paragraph of the page.";
  // A second server that is only the target of a redirect; its connection count tells whether the
  // redirect was followed.
  test::LoopbackServer loopback_{test::reply(200, {}, "secret")};
  // Declared after the text and the second server its handler reads, so they exist before it can
  // take a request and are destroyed after it.
  test::LoopbackServer server_;

 private:
  int scripts_ = 0;
};

TEST_F(WebFetch, SendsExactlyTheTwoHeadersAndPagesThroughTheCachedText) {
  const std::string target = url("/article");
  std::string joined;
  std::optional<std::string> fingerprint;
  std::optional<std::uint64_t> offset = 0;
  int reads = 0;
  // Pages as a caller would, passing nextOffset and the fingerprint of one answer into the next
  // call. The first call has no fingerprint, and a null nextOffset ends the loop. For 30,000
  // characters the windows start at 0, 12,000 and 24,000, the last one holding 6,000.
  while (offset) {
    auto page = fetch({.url = target, .offset = *offset, .fingerprint = fingerprint});
    ASSERT_TRUE(page.has_value()) << test::shown_fetch(page);
    // Only the first window may come from the network; the later ones have to be cut from the
    // stored text.
    EXPECT_EQ(page->at("cached").as_bool(), reads > 0);
    EXPECT_EQ(page->at("totalChars").to_number<std::int64_t>(), 30'000);
    joined += page->at("text").as_string();
    fingerprint = std::string(page->at("fingerprint").as_string());
    const auto& next = page->at("nextOffset");
    offset = next.is_null() ? std::nullopt
                            : std::optional<std::uint64_t>(next.to_number<std::uint64_t>());
    ++reads;
  }
  EXPECT_EQ(reads, 3);  // 12,000 characters a window
  EXPECT_EQ(joined, article_);
  // The fingerprint covers the whole text and not the window, which is why it stays the same from
  // one window to the next.
  EXPECT_EQ(*fingerprint, platform::sha256_hex(article_));

  const auto requests = server_.requests();
  // One request for three windows: paging does not read the page again.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("accept"),
            "text/html,application/xhtml+xml,application/pdf,text/plain,application/json;q=0.9,*/"
            "*;q=0.5");
  EXPECT_EQ(requests[0].header("accept-language"), "ru,en;q=0.8");
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headers) names.push_back(name);
  // Besides the client's framing and user agent, only the two.
  EXPECT_EQ(std::ranges::count_if(names,
                                  [](const std::string& n) {
                                    // Compares names exactly as they were sent, including case, so
                                    // a header added by the tool or the client makes the count
                                    // nonzero.
                                    return n != "Host" && n != "User-Agent" && n != "Accept" &&
                                           n != "Accept-Language";
                                  }),
            0);
}

// Out-of-range maxChars is clamped, while a bad offset or fingerprint is refused. Offset 3,145,728
// is 3 * 1024 * 1024 and still passes, giving an empty window because the text is shorter; one
// more is an error. Sixty-four "A" characters have the form of a fingerprint, so they get past the
// check and fail only when compared with the page.
TEST_F(WebFetch, ArgumentsAreCheckedAndWindowsClamped) {
  struct Case {
    std::string name;
    FetchRequest request;
    std::string error;          // empty: a page
    std::int64_t window_chars;  // of the page's text
  };
  const std::string target = url("/article");
  const Case cases[] = {
      {"no maxChars", {.url = target}, "", 12'000},
      {"maxChars 0", {.url = target, .max_chars = 0}, "", 1'000},
      {"maxChars 999", {.url = target, .max_chars = 999}, "", 1'000},
      {"maxChars 50000", {.url = target, .max_chars = 50'000}, "", 30'000},
      {"offset at the limit", {.url = target, .offset = 3'145'728}, "", 0},
      {"offset past it",
       {.url = target, .offset = 3'145'729},
       std::string(fetch_text::kBadOffset),
       0},
      {"63 characters",
       {.url = target, .fingerprint = std::string(63, 'a')},
       std::string(fetch_text::kBadOffset),
       0},
      {"65 characters",
       {.url = target, .fingerprint = std::string(65, 'a')},
       std::string(fetch_text::kBadOffset),
       0},
      {"a g",
       {.url = target, .fingerprint = std::string(63, 'a') + "g"},
       std::string(fetch_text::kBadOffset),
       0},
      {"upper case passes, then differs",
       {.url = target, .fingerprint = std::string(64, 'A')},
       std::string(fetch_text::kPageChanged),
       0},
      {"unknown browser before a bad URL",
       {.url = "not a url", .browser = "opera"},
       "Неизвестный браузер поиска.",
       0},
      {"a bad URL", {.url = "not a url"}, std::string(public_http::kBadUrlText), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share cache_, so the ones that get as far as the page can be served from one stored
    // text.
    auto page = fetch(c.request);
    if (!c.error.empty()) {
      ASSERT_FALSE(page.has_value()) << test::shown_fetch(page);
      EXPECT_EQ(page.error(), c.error);
      continue;
    }
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(static_cast<std::int64_t>(platform::count_chars(page->at("text").as_string())),
              c.window_chars);
  }
  // 40,000 characters a window at most.
  article_ = long_text(50'000);
  // Without this step the 30,000 characters stored by the rows above would still answer, and the
  // longer article would not be read.
  now_ += std::chrono::seconds(120);
  auto wide = fetch({.url = target, .max_chars = 50'000});
  ASSERT_TRUE(wide.has_value()) << wide.error();
  // The 50,000 asked for is cut to 40,000, and the next window starts there. The row with 50,000
  // above could not show this, as its article ended at 30,000.
  EXPECT_EQ(wide->at("nextOffset"), json::value(40'000));
}

TEST_F(WebFetch, ContentRules) {
  struct Case {
    std::string path;
    std::string expect;  // what the answer shows
  };
  const Case cases[] = {
      {"/doc.pdf", "pdf pending"}, {"/octet", "pdf pending"}, {"/full.pdf", "pdf resource_limit"},
      {"/image.png", "non-text"},  {"/data.json", "text"},    {"/feed.xml", "html"},
      {"/untyped", "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Plain HTTP mode keeps the worker out, so each row shows what the HTTP read alone makes of
    // the content.
    auto page = fetch({.url = url(c.path), .browser = "http"});
    ASSERT_TRUE(page.has_value()) << page.error();
    if (c.expect.starts_with("pdf")) {
      EXPECT_EQ(page->at("format"), json::value("pdf"));
      const bool cut = c.expect == "pdf resource_limit";
      EXPECT_EQ(page->at("documentStatus"), json::value(cut ? "resource_limit" : "pending"));
      EXPECT_EQ(page->at("bodyTruncated"), json::value(cut));
      EXPECT_EQ(page->at("text"),
                json::value(cut ? fetch_text::kPdfTooLarge : fetch_text::kPdfReceived));
      // A truncated PDF is answered without its bytes; a complete one carries them, with a hash
      // and a size taken over the raw bytes and not over the base64 text.
      EXPECT_EQ(page->contains("document"), !cut);
      if (!cut) {
        const auto& document = page->at("document").as_object();
        EXPECT_EQ(document.at("base64"), json::value(platform::encode_base64(kPdfBytes)));
        EXPECT_EQ(document.at("sha256"), json::value(platform::sha256_hex(kPdfBytes)));
        EXPECT_EQ(document.at("size"), json::value(kPdfBytes.size()));
      }
    } else if (c.expect == "non-text") {
      // The server sends "image/PNG", so the expected text also checks that the type is shown in
      // lower case.
      EXPECT_EQ(page->at("text"),
                json::value("Это не текстовая страница (image/png), прочитать её так нельзя."));
      EXPECT_EQ(page->at("totalChars"), json::value(0));
    } else {
      const bool html = c.expect == "html";
      // The extraction is "text" for JSON and untyped bodies, even though the JSON contains "<b>".
      // /feed.xml is labelled as XML, but its body starts with <html> after two spaces and has to
      // be extracted as HTML.
      EXPECT_EQ(page->at("extraction") == json::value("text"), !html) << to_json(*page);
      EXPECT_TRUE(page->at("readable").as_bool());
    }
  }
  // The fixed answers are never stored: a second read asks again.
  const auto before = server_.requests().size();
  for (const char* path : {"/doc.pdf", "/image.png"})
    (void)fetch({.url = url(path), .browser = "http"});
  EXPECT_EQ(server_.requests().size(), before + 2);
}

TEST_F(WebFetch, FailedReadsAreErrorTexts) {
  auto redirected = fetch({.url = url("/to-loopback"), .browser = "http"});
  ASSERT_FALSE(redirected.has_value());
  EXPECT_TRUE(redirected.error().starts_with(fetch_text::kNotOpenedPrefix)) << redirected.error();
  // The error text alone could also come after a connection; zero accepted connections show that
  // the redirect was refused before one was made.
  EXPECT_EQ(loopback_.connections_accepted(), 0u);

  auto cut = fetch({.url = url("/cut"), .browser = "http"});
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().starts_with(fetch_text::kCutShortPrefix)) << cut.error();

  // The same server and path that work under the mapped name, now asked for by the server's own
  // address.
  auto literal = fetch({.url = server_.url("/article"), .browser = "http"});
  ASSERT_FALSE(literal.has_value());
  EXPECT_EQ(literal.error(), public_http::kLocalText);
}

TEST_F(WebFetch, ModesAskTheWorkerOnlyWhenTheReadIsNotEnough) {
  enum class Answer {
    http_page,
    http_fallback,
    browser_page,
    pdf,
    worker_error,
    non_text_fallback
  };
  // One row for each mix of mode, page and worker outcome. Where the HTTP answer is good enough
  // the worker is not asked, and a PDF is answered without it even when a browser is named. A
  // failed worker is an error only in a named browser mode; in auto mode the HTTP answer is kept
  // and a browserFallback note is added.
  struct Case {
    std::string mode;  // "" for none
    std::string path;
    bool worker_readable;
    Answer answer;
    bool worker_asked;
    bool http_stored, browser_stored;  // which keys the next call hits
  };
  const Case cases[] = {
      {"", "/page", true, Answer::http_page, false, true, false},
      {"auto", "/missing", true, Answer::browser_page, true, false, true},
      {"", "/missing", false, Answer::http_fallback, true, false, false},
      {"", "/image.png", false, Answer::non_text_fallback, true, false, false},
      {"", "/doc.pdf", true, Answer::pdf, false, false, false},
      {"chromium", "/doc.pdf", true, Answer::pdf, false, false, false},
      {"chromium", "/page", true, Answer::browser_page, true, true, true},
      {"chromium", "/page", false, Answer::worker_error, true, true, false},
      {"http", "/page", true, Answer::http_page, false, true, false},
      {"http", "/missing", true, Answer::http_page, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.path + (c.worker_readable ? " readable" : " failing"));
    // A cache for each row, so the keys found at the end were left by this row alone.
    PageCache cache([this] { return now_; });
    // The worker log is shared by the rows and only grows, so a row compares it before and after
    // its own fetch.
    const auto asked_before = worker_requests();
    FetchRequest request{.url = url(c.path)};
    if (!c.mode.empty()) request.browser = c.mode;
    auto page = web_fetch_native(cache, state(), &app_, request,
                                 {{}, c.worker_readable ? readable_worker() : failing_worker()});
    EXPECT_EQ(worker_requests() > asked_before, c.worker_asked);
    switch (c.answer) {
      case Answer::worker_error:
        ASSERT_FALSE(page.has_value());
        EXPECT_EQ(page.error(), "Браузер недоступен.");
        break;
      case Answer::browser_page:
        ASSERT_TRUE(page.has_value()) << page.error();
        EXPECT_EQ(page->at("text"), json::value("browser text"));
        EXPECT_EQ(page->at("fingerprint"), json::value(platform::sha256_hex("browser text")));
        break;
      // Covers the four outcomes that answer from the HTTP read: a plain page, a PDF, and the two
      // with a fallback note. Exactly the last two may carry browserFallback, and only the PDF has
      // a format.
      default:
        ASSERT_TRUE(page.has_value()) << page.error();
        EXPECT_EQ(page->contains("browserFallback"),
                  c.answer == Answer::http_fallback || c.answer == Answer::non_text_fallback)
            << to_json(*page);
        if (page->contains("browserFallback")) {
          EXPECT_EQ(page->at("browserFallback"),
                    (json::value{{"status", "unavailable"}, {"reason", "Браузер недоступен."}}));
        }
        EXPECT_EQ(page->contains("format"), c.answer == Answer::pdf);
    }
    // The browser key contains the mode, with no mode counting as "auto". In the "http" rows the
    // auto key is looked up to show that none was written.
    const std::string mode = c.mode.empty() || c.mode == "http" ? "auto" : c.mode;
    // The HTTP text is stored under the bare URL, the browser text under "browser:<mode>:<url>".
    // With chromium and a failing worker the first is still there, because the HTTP read succeeded
    // before the worker did not.
    EXPECT_EQ(cache.get(url(c.path)) != nullptr, c.http_stored);
    EXPECT_EQ(cache.get("browser:" + mode + ":" + url(c.path)) != nullptr, c.browser_stored);
  }
}

TEST_F(WebFetch, TheBrowserKeyIsLookedUpFirstExceptInPlainHttp) {
  const std::string target = url("/missing");
  ASSERT_TRUE(fetch({.url = target}, readable_worker()).has_value());
  const auto requests = server_.requests().size();
  // The worker now fails, so the browser text can only come from the cache, and the unchanged
  // request count shows that the HTTP read was skipped too.
  auto again = fetch({.url = target}, failing_worker());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->at("text"), json::value("browser text"));
  EXPECT_TRUE(again->at("cached").as_bool());
  EXPECT_EQ(server_.requests().size(), requests);

  auto plain = fetch({.url = target, .browser = "http"});
  ASSERT_TRUE(plain.has_value());
  // Plain HTTP mode ignores the stored browser text. The 404 was not stored either, so it costs
  // one more request.
  EXPECT_EQ(plain->at("status"), json::value(404));
  EXPECT_EQ(server_.requests().size(), requests + 1);
}

TEST_F(WebFetch, AChangedPageIsReportedOnceTheOldTextHasExpired) {
  const std::string target = url("/page");
  auto first = fetch({.url = target});
  ASSERT_TRUE(first.has_value()) << first.error();
  const std::string fingerprint(first->at("fingerprint").as_string());
  // Changed while the first text is still stored, so a match with the old fingerprint below proves
  // that the answer came from the cache.
  page_text_ = "The page says something else now.";
  now_ += std::chrono::milliseconds(119'900);
  EXPECT_TRUE(fetch({.url = target, .fingerprint = fingerprint}).has_value());
  // Brings the age from 119.9 to exactly 120 seconds, at which the entry no longer counts. The
  // page is read again, and its new text does not match the fingerprint.
  now_ += std::chrono::milliseconds(100);
  auto later = fetch({.url = target, .fingerprint = fingerprint});
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(), fetch_text::kPageChanged);
}

TEST_F(WebFetch, APoisonedCacheStillAnswers) {
  // Throwing while the entries are held poisons the cache. Fetches have to go on working without
  // it, so both reads below are uncached and each reaches the server.
  EXPECT_THROW((void)cache_.entries.with([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  for (int i = 0; i < 2; ++i) {
    auto page = fetch({.url = url("/page")});
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_FALSE(page->at("cached").as_bool());
  }
  EXPECT_EQ(server_.requests().size(), 2u);
}

// The command: the kernel gate first, its text unchanged and nothing read;
// then the tool with the registry's page cache, which later calls share.
TEST_F(WebFetch, TheCommandAdmitsOnlyTheMainPageAndSharesTheRegisteredCache) {
  // One caller is another window; the other is a second webview inside the main window. The second
  // shows that the window label alone is not enough to be admitted.
  const Caller refused[] = {
      {"settings", "settings", "app://localhost/index.html"},
      {"main", "browser-x", "https://example.com/"},
  };
  for (const auto& caller : refused) {
    SCOPED_TRACE(caller.webview_label);
    auto answer = web_fetch(app_, caller, {.url = url("/page")});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), agent_kernel::kMainWebviewOnly);
  }
  // Checked before the admitted calls, while a request from a refused one would still stand out.
  EXPECT_TRUE(server_.requests().empty());

  const Caller main{"main", "main", "app://localhost/index.html"};
  auto first = web_fetch(app_, main, {.url = url("/page")});
  ASSERT_TRUE(first.has_value()) << test::shown_fetch(first);
  EXPECT_FALSE(first->at("cached").as_bool());
  auto again = web_fetch(app_, main, {.url = url("/page")});
  ASSERT_TRUE(again.has_value()) << test::shown_fetch(again);
  EXPECT_TRUE(again->at("cached").as_bool());
  // Looks in the registry's cache and not in the fixture's cache_, which the command never sees.
  EXPECT_NE(states_.get<PageCache>()->get(url("/page")), nullptr);
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace zendrik::web_research
