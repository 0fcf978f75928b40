// The web fetch tool as the program runs it: the public-sites stand-in under
// ".test" names from the host map with the guard's defaults, the engine files
// beside this test program and Debian's chromium as the browser worker (or a
// worker that always fails). Each case runs in a process of its own, so the
// host map setting comes before any guard.
#include "web_research/web_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "fetch_answer.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/state_registry.h"
#include "platform/sha256.h"
#include "public_sites.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "web_research/fetch_steps.h"
#include "web_research/page_cache.h"

namespace zendrik::web_research {
namespace {

namespace json = boost::json;
using external_browser::Runtime;
using external_browser::WorkerSetup;

class FetchSites : public ::testing::Test {
 protected:
  FetchSites() { states_.manage(std::make_shared<WebResearchState>()); }

  // The installed worker, counting the reads that reached it.
  WorkerSetup real_worker() {
    return WorkerSetup{[this] {
                         ++worker_reads_;
                         return external_browser::installed_runtime();
                       },
                       {}};
  }
  // A worker that takes the request and fails.
  WorkerSetup failing_worker() {
    const auto script = folder_.write("failing.sh",
                                      "IFS= read -r request\n"
                                      "echo '{\"ok\":false,\"error\":\"Браузер недоступен.\"}'\n");
    return WorkerSetup{[this, script] {
                         ++worker_reads_;
                         return std::expected<Runtime, std::string>(Runtime{"/bin/sh", script});
                       },
                       {}};
  }

  std::expected<json::object, std::string> fetch(FetchRequest request, const WorkerSetup& worker) {
    return web_fetch_native(cache_, *states_.get<WebResearchState>(), &app_, request,
                            FetchSetup{{}, worker});
  }
  std::expected<json::object, std::string> fetch(FetchRequest request) {
    return fetch(std::move(request), failing_worker());
  }
  bool logged(std::string_view path) const {
    for (const auto& request : sites_.log())
      if (request.path == path) return true;
    return false;
  }

  test::TempDir folder_;
  const test::ScopedEnv hosts_{
      "ZENDRIK_WEB_HOSTS_FILE",
      folder_.write("hosts", "news.test 127.0.0.1\nfiles.test 127.0.0.1\n").string()};
  test::PublicSites sites_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  PageCache cache_{[this] { return now_; }};
  StateRegistry states_;
  HeadlessApp app_{states_};
  std::atomic<int> worker_reads_{0};
};

TEST_F(FetchSites, TheLongArticleWindowByWindow) {
  const std::string url = sites_.url("news.test", "/long-article.html");
  std::string joined;
  std::optional<std::string> fingerprint;
  std::optional<std::uint64_t> offset = 0;
  std::int64_t total = 0;
  while (offset) {
    auto page =
        fetch({.url = url, .max_chars = 40'000, .offset = *offset, .fingerprint = fingerprint});
    ASSERT_TRUE(page.has_value()) << test::shown_fetch(page);
    if (fingerprint) {
      EXPECT_EQ(page->at("fingerprint").as_string(), *fingerprint);
    }
    EXPECT_EQ(page->at("cached").as_bool(), fingerprint.has_value());
    fingerprint = std::string(page->at("fingerprint").as_string());
    total = page->at("totalChars").to_number<std::int64_t>();
    joined += page->at("text").as_string();
    const auto& next = page->at("nextOffset");
    offset = next.is_null() ? std::nullopt
                            : std::optional<std::uint64_t>(next.to_number<std::uint64_t>());
  }
  EXPECT_GT(total, 100'000);
  EXPECT_EQ(platform::sha256_hex(joined), *fingerprint);
  EXPECT_NE(joined.find("🌦"), std::string::npos);
  std::size_t article_reads = 0;
  for (const auto& request : sites_.log()) article_reads += request.path == "/long-article.html";
  EXPECT_EQ(article_reads, 1u);
  EXPECT_EQ(worker_reads_.load(), 0);
}

TEST_F(FetchSites, AChangedPageIsReportedAfter120Seconds) {
  const std::string url = sites_.url("news.test", "/changing.html");
  auto first = fetch({.url = url});
  ASSERT_TRUE(first.has_value()) << test::shown_fetch(first);
  const std::string fingerprint(first->at("fingerprint").as_string());
  now_ += std::chrono::seconds(120);
  auto later = fetch({.url = url, .fingerprint = fingerprint});
  ASSERT_FALSE(later.has_value()) << test::shown_fetch(later);
  EXPECT_EQ(later.error(), fetch_text::kPageChanged);
}

TEST_F(FetchSites, FailuresOfTheReadAreErrorTexts) {
  auto redirected = fetch({.url = sites_.url("news.test", "/to-loopback"), .browser = "http"});
  ASSERT_FALSE(redirected.has_value());
  EXPECT_TRUE(redirected.error().starts_with(fetch_text::kNotOpenedPrefix)) << redirected.error();
  EXPECT_FALSE(logged("/__private"));

  auto cut = fetch({.url = sites_.url("news.test", "/cut-short.html"), .browser = "http"});
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().starts_with(fetch_text::kCutShortPrefix)) << cut.error();
}

TEST_F(FetchSites, PdfsComeBackAsBytesUnlessCut) {
  struct Case {
    std::string path, status;
    bool document;
  };
  const Case cases[] = {
      {"/docs/report.pdf", "pending", true},
      {"/docs/manual.pdf", "pending", true},  // "%PDF-" under octet-stream
      {"/docs/full.pdf", "resource_limit", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto page = fetch({.url = sites_.url("files.test", c.path), .browser = "chromium"});
    ASSERT_TRUE(page.has_value()) << test::shown_fetch(page);
    EXPECT_EQ(page->at("documentStatus"), json::value(c.status));
    EXPECT_EQ(page->contains("document"), c.document);
  }
  EXPECT_EQ(worker_reads_.load(), 0);
}

// Only names in the host map reach the stand-in; nothing is sent otherwise.
TEST_F(FetchSites, OnlyListedNamesAreRead) {
  auto listed = fetch({.url = sites_.url("news.test", "/article.html"), .browser = "http"});
  ASSERT_TRUE(listed.has_value()) << test::shown_fetch(listed);
  EXPECT_TRUE(listed->at("readable").as_bool());
  sites_.reset_log();
  for (const std::string& url : {sites_.url("nowhere.test", "/article.html"),
                                 "http://127.0.0.1:" + std::to_string(sites_.port()) + "/"}) {
    SCOPED_TRACE(url);
    auto refused = fetch({.url = url});
    EXPECT_FALSE(refused.has_value()) << test::shown_fetch(refused);
  }
  EXPECT_TRUE(sites_.log().empty());
  EXPECT_EQ(worker_reads_.load(), 0);
}

// Which answer each mode gives for each kind of page, with the real worker
// or a failing one, and which cache key the next call finds.
TEST_F(FetchSites, ModesPagesAndWorkers) {
  enum class From { http, http_with_fallback, worker, worker_error };
  struct Case {
    std::string mode;  // "" for none
    std::string host, path;
    bool real_worker;
    From from;
  };
  const Case cases[] = {
      {"", "news.test", "/article.html", true, From::http},
      {"", "news.test", "/missing-with-text.html", false, From::http_with_fallback},
      {"", "news.test", "/missing-with-text.html", true, From::worker},
      {"", "files.test", "/images/logo.png", false, From::http_with_fallback},
      {"", "files.test", "/docs/report.pdf", true, From::http},
      {"chromium", "news.test", "/article.html", true, From::worker},
      {"chromium", "news.test", "/article.html", false, From::worker_error},
      {"chromium", "files.test", "/docs/report.pdf", false, From::http},
      {"", "files.test", "/images/logo.png", true, From::worker},
      {"chromium", "news.test", "/missing-with-text.html", false, From::worker_error},
      {"chromium", "files.test", "/images/logo.png", true, From::worker},
      {"http", "news.test", "/missing-with-text.html", true, From::http},
      {"http", "files.test", "/images/logo.png", true, From::http},
  };
  for (const auto& c : cases) {
    const std::string url = sites_.url(c.host, c.path);
    SCOPED_TRACE(c.mode + " " + url + (c.real_worker ? " chromium" : " failing"));
    PageCache cache([this] { return now_; });
    const int reads_before = worker_reads_.load();
    FetchRequest request{.url = url};
    if (!c.mode.empty()) request.browser = c.mode;
    auto page = web_fetch_native(cache, *states_.get<WebResearchState>(), &app_, request,
                                 {{}, c.real_worker ? real_worker() : failing_worker()});
    const bool asked = worker_reads_.load() > reads_before;
    EXPECT_EQ(asked, c.from == From::worker || c.from == From::worker_error ||
                         c.from == From::http_with_fallback);
    if (c.from == From::worker_error) {
      ASSERT_FALSE(page.has_value());
      EXPECT_EQ(page.error(), "Браузер недоступен.");
      continue;
    }
    ASSERT_TRUE(page.has_value()) << test::shown_fetch(page);
    EXPECT_EQ(page->contains("browserFallback"), c.from == From::http_with_fallback)
        << to_json(*page);
    // The worker's answer names its browser; the HTTP page does not.
    EXPECT_EQ(page->contains("browser"), c.from == From::worker) << to_json(*page);
    const std::string browser_key =
        "browser:" + (c.mode.empty() || c.mode == "http" ? std::string("auto") : c.mode) + ":" +
        url;
    const bool readable = page->at("readable") == json::value(true);
    EXPECT_EQ(cache.get(browser_key) != nullptr, c.from == From::worker && readable);
    // Every mode but "http" reads over HTTP first; only the article is readable.
    EXPECT_EQ(cache.get(url) != nullptr, c.path == "/article.html");
  }
}

}  // namespace
}  // namespace zendrik::web_research
