// Asking a search engine over HTTP, against the same exchange done plainly,
// measured in the same run, alternated round by round. Rows:
//  `search_html` + `ddg_results` of a 30-result DuckDuckGo page (a fresh
//  state each round, so no pacing wait), from the search-engines stand-in
//  on loopback through a guard that maps "*.test" names there; the reference
//  POSTs the same form with the same headers through a fresh libcurl handle
//  and parses the page with gumbo_parse. Target: p50 ≤ 1.3 ×; p99 printed.
//  A browser worker read of a fixture page of the public-sites stand-in
//  (spawn, filtering proxy, chromium, answer), its ".test" name mapped by
//  the host map, with the engine files beside this program; the reference
//  is a fresh Node process launching the same chromium through
//  playwright-core and reading the page's innerText. Target: p50 ≤ 1.3 ×.
//   web_search_engines [--rounds N]   (N for the first row; the browser row
//   takes a tenth of it, at least 10)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <gumbo.h>

#include "lib/headless_app.h"
#include "lib/state_registry.h"
#include "platform/process.h"
#include "support/alternated_rows.h"
#include "support/loopback_guard.h"
#include "support/node_stand_in.h"
#include "support/raw_curl.h"
#include "support/temp_dir.h"
#include "web_research/browser_worker.h"
#include "web_research/result_pages.h"
#include "web_research/search_html.h"
#include "web_research/search_url.h"

namespace fs = std::filesystem;
using namespace zendrik;
using namespace zendrik::web_research;

namespace {

// The stand-in's 30 generated results (and two advertisements).
constexpr std::string_view kQuery = "thirty results";
constexpr std::size_t kResults = 30;

// The reference exchange: the form POSTed as search_html sends it, through a
// fresh handle (search_html opens a connection per request too), the page
// kept whole and parsed.
bool curl_and_gumbo(const std::string& url, const std::string& resolve, const std::string& form) {
  std::string page;
  CURL* handle = bench::raw_handle(url, page);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept-Language: en-US,en;q=0.9");
  headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
  curl_slist* resolves = curl_slist_append(nullptr, resolve.c_str());
  curl_easy_setopt(handle, CURLOPT_RESOLVE, resolves);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form.c_str());
  const bool ok = bench::perform_for_200(handle);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolves);
  if (!ok) return false;
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_option(argc, argv, 200);
  bench::drop_proxy_settings();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const fs::path source = ZENDRIK_SOURCE_DIR;
  // The host map is read once per process: set before any guard is made.
  const test::TempDir folder;
  ::setenv("ZENDRIK_WEB_HOSTS_FILE", folder.write("hosts", "news.test 127.0.0.1\n").c_str(), 1);
  std::optional<test::NodeStandIn> sites;
  std::optional<test::NodeStandIn> engines;
  try {
    engines.emplace(source / "stand-ins/search-engines/server.mjs");
    sites.emplace(source / "stand-ins/public-sites/server.mjs");
  } catch (const std::exception& error) {
    fmt::print(stderr, "could not start the stand-in: {}\n", error.what());
    return 1;
  }
  const int port = engines->announced().at("port").to_number<int>();
  const auto guard = test::loopback_guard();

  EngineTransport transport;
  transport.origins.duckduckgo_html = fmt::format("http://html.duckduckgo.test:{}", port);
  const auto url =
      search_url(transport.origins.duckduckgo_html + "/html/", kQuery, {{"kl", "wt-wt"}});
  if (!url) {
    fmt::print(stderr, "url: {}\n", url.error());
    return 1;
  }
  const std::string form(url->encoded_query());
  const std::string plain_url = fmt::format("http://html.duckduckgo.test:{}/html/", port);
  const std::string resolve = fmt::format("html.duckduckgo.test:{}:127.0.0.1", port);

  std::vector<bench::AlternatedRow> rows;
  rows.push_back(bench::AlternatedRow{
      "search_html + ddg_results, 30-result page",
      "search_html + ddg_results (fresh state, loopback stand-in)",
      "reference: libcurl POST of the same form + gumbo_parse",
      [&] {
        WebResearchState state;
        auto page = search_html(state, *url, guard, transport);
        if (!page) {
          fmt::print(stderr, "search_html: {}\n", page.error());
          return false;
        }
        auto items = ddg_results(*page);
        return items && items->size() == kResults;
      },
      [&] { return curl_and_gumbo(plain_url, resolve, form); },
      1.3,
      rounds,
      std::min(5, rounds),
  });

  const std::string page_url = fmt::format("http://news.test:{}/article.html",
                                           sites->announced().at("port").to_number<int>());
  constexpr std::string_view kPageText = "Text of the article.";
  StateRegistry states;
  HeadlessApp app(states);
  WebResearchState worker_state;
  platform::Command reference_read("node");
  reference_read.args({(source / "bench/support/browser_read_reference.mjs").string(),
                       (source / "stand-ins/agent-engine/node_modules/playwright-core").string(),
                       "news.test", page_url});
  rows.push_back(bench::AlternatedRow{
      "browser worker read of a fixture page",
      "external_browser::read (worker, proxy, chromium)",
      "reference: node + playwright-core launch, innerText",
      [&] {
        auto page = external_browser::read(worker_state, &app, page_url, std::nullopt);
        if (!page) fmt::print(stderr, "read: {}\n", page.error());
        return page && page->at("readable").as_bool() &&
               std::string_view(page->at("text").as_string()).find(kPageText) !=
                   std::string_view::npos;
      },
      [&] {
        auto read = platform::output(reference_read);
        if (read && !read->status.success()) fmt::print(stderr, "{}", read->stderr_text);
        return read && read->status.success() &&
               read->stdout_text.find(kPageText) != std::string::npos;
      },
      1.3,
      std::max(10, rounds / 10),
      5,
  });

  const auto all_met = bench::run_alternated(rows);
  if (!all_met) return 1;
  curl_global_cleanup();
  return *all_met ? 0 : 1;
}
