// The search entry against the work it stands on, measured in the same run,
// alternated round by round. Rows:
//  A repeated search answered from a full search cache (64 entries, the one
//  asked for stored last): `web_search_native` and the record written with
//  to_sorted_json, as the tool hands it on; the reference copies the same
//  record and writes it with to_sorted_json. Per call, from batches of 100.
//  Target: p50 <= 2 x; p99 printed.
//  An automatic search whose HTTP engines find nothing and that falls to the
//  browser worker (DuckDuckGo's page through chromium), with a fresh state
//  each round (no cache, no back-off), the engines' ".test" names mapped by
//  the host map onto the search-engines stand-in; the reference is the
//  uncached HTTP search of the same query plus the worker's read of the same
//  DuckDuckGo page, each with a fresh state. Target: p50 <= 1.2 x; p99
//  printed.
//   web_search_entry [--rounds N]   (N for the first row; the browser row
//   takes a twentieth of it, at least 8)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/state_registry.h"
#include "support/alternated_rows.h"
#include "support/node_stand_in.h"
#include "support/raw_curl.h"
#include "support/temp_dir.h"
#include "web_research/browser_search.h"
#include "web_research/search_url.h"

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace zendrik;
using namespace zendrik::web_research;

namespace {

// The stand-in's 30 generated results: 8 kept by the default limit.
constexpr std::string_view kQuery = "thirty results";
constexpr std::size_t kWanted = 8;
constexpr int kBatch = 100;

// A record shaped like a browser search's: 8 results with their texts.
json::object sample_record(std::string_view query) {
  json::array results;
  for (std::size_t i = 1; i <= kWanted; ++i) {
    results.push_back(json::object{{"url", fmt::format("https://results.example.com/page-{}", i)},
                                   {"title", fmt::format("Numbered result {}", i)},
                                   {"snippet", fmt::format("Snippet of numbered result {}.", i)}});
  }
  json::object record;
  record["browser"] = json::object{{"name", "chromium"}, {"path", "/usr/bin/chromium"}};
  record["engine"] = "duckduckgo";
  record["enginesTried"] = json::array{json::object{{"blocked", false},
                                                    {"count", 30},
                                                    {"engine", "duckduckgo"},
                                                    {"ok", true},
                                                    {"transport", "browser"}}};
  record["filters"] = web_content::SearchQuery::parse(query)->filters();
  record["languageSource"] = "query";
  record["query"] = query;
  record["queryLanguage"] = "en";
  record["results"] = std::move(results);
  record["sourcesChecked"] = 0;
  record["status"] = "complete";
  record["transport"] = "browser";
  return record;
}

// The stand-in's fault table, replaced.
bool set_faults(int port, const std::string& table) {
  std::string body;
  CURL* handle = bench::raw_handle(fmt::format("http://127.0.0.1:{}/__engines", port), body);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, table.c_str());
  return bench::perform_for_200(handle);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_option(argc, argv, 200);
  bench::drop_proxy_settings();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const fs::path source = ZENDRIK_SOURCE_DIR;
  // The host map is read once per process: set before any guard is made.
  const test::TempDir folder;
  ::setenv("ZENDRIK_WEB_HOSTS_FILE",
           folder
               .write("hosts",
                      "html.duckduckgo.test 127.0.0.1\nlite.duckduckgo.test 127.0.0.1\n"
                      "www.bing.test 127.0.0.1\nwww.google.test 127.0.0.1\n")
               .c_str(),
           1);
  std::optional<test::NodeStandIn> engines;
  try {
    engines.emplace(source / "stand-ins/search-engines/server.mjs");
  } catch (const std::exception& error) {
    fmt::print(stderr, "could not start the stand-in: {}\n", error.what());
    return 1;
  }
  const int port = engines->announced().at("port").to_number<int>();
  const auto origin = [&](std::string_view host) {
    return fmt::format("http://{}:{}", host, port);
  };
  ::setenv(std::string(kDuckDuckGoHtmlSetting).c_str(), origin("html.duckduckgo.test").c_str(), 1);
  ::setenv(std::string(kDuckDuckGoLiteSetting).c_str(), origin("lite.duckduckgo.test").c_str(), 1);
  ::setenv(std::string(kBingSetting).c_str(), origin("www.bing.test").c_str(), 1);
  ::setenv(std::string(kGoogleSetting).c_str(), origin("www.google.test").c_str(), 1);
  // DuckDuckGo's form posts find nothing, a browser's GET finds the 30; Bing fails.
  if (!set_faults(port, R"({"duckduckgo":{"postEmpty":true},"duckduckgo-lite":{"postEmpty":true},
                            "bing":{"status":500}})")) {
    fmt::print(stderr, "the stand-in refused the faults\n");
    return 1;
  }

  StateRegistry states;
  HeadlessApp app(states);
  std::vector<bench::AlternatedRow> rows;

  // (a) The cache, full, the entry asked for stored last.
  WebResearchState cached_state;
  const json::object stored = sample_record(kQuery);
  for (int i = 0; i < 63; ++i) {
    const std::string other = fmt::format("other query {}", i);
    cached_state.search_cache.store(fmt::format("browser:chromium:en:8:{}", other),
                                    cached_state.now(), sample_record(other));
  }
  cached_state.search_cache.store(fmt::format("browser:chromium:en:8:{}", kQuery),
                                  cached_state.now(), stored);
  const json::value stored_value = stored;
  std::size_t written = 0;
  rows.push_back(bench::AlternatedRow{
      "repeated search from a full cache",
      "web_search_native answered from the cache + to_sorted_json",
      "reference: copy of the record + to_sorted_json",
      [&] {
        auto found =
            web_search_native(cached_state, &app, kQuery, std::nullopt, std::nullopt, "chromium");
        if (!found || !found->contains("cached")) return false;
        // Moved into a value, as the tool's caller hands it on: writing the
        // object itself would copy it into a temporary value first.
        const json::value answer(std::move(*found));
        written += to_sorted_json(answer).size();
        return true;
      },
      [&] {
        const json::value copy = stored_value;
        written += to_sorted_json(copy).size();
        return true;
      },
      2.0,
      rounds,
      2 * kBatch,
      kBatch,
  });

  // (b) The fall to the browser, against its two parts done apart.
  const auto ddg_page =
      search_url(origin("html.duckduckgo.test") + "/html/", kQuery, {{"kl", "wt-wt"}});
  if (!ddg_page) {
    fmt::print(stderr, "url: {}\n", ddg_page.error());
    return 1;
  }
  const std::string ddg_url(ddg_page->buffer());
  rows.push_back(bench::AlternatedRow{
      "automatic search falling to the browser",
      "web_search_native (HTTP finds nothing, chromium reads DuckDuckGo)",
      "reference: uncached HTTP search + worker read of the same page",
      [&] {
        WebResearchState state;
        auto found =
            web_search_native(state, &app, kQuery, std::nullopt, std::nullopt, std::nullopt);
        if (!found) fmt::print(stderr, "search: {}\n", found.error());
        return found && found->at("transport").as_string() == "browser" &&
               found->at("results").as_array().size() == kWanted;
      },
      [&] {
        WebResearchState http_state;
        auto http = search_over_http(http_state, kQuery, kWanted, std::nullopt);
        if (!http || !http->at("results").as_array().empty()) return false;
        WebResearchState read_state;
        auto page = external_browser::read(read_state, &app, ddg_url, std::nullopt);
        if (!page) fmt::print(stderr, "read: {}\n", page.error());
        return page && page->at("results").as_array().size() == 30;
      },
      1.2,
      std::max(8, rounds / 20),
      2,
  });

  const auto all_met = bench::run_alternated(rows);
  if (!all_met) return 1;
  std::fprintf(stderr, "(%zu bytes written)\n", written);
  curl_global_cleanup();
  return *all_met ? 0 : 1;
}
