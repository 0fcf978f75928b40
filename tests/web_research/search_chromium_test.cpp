// The search entry as the program runs it: engines named by their origin
// settings, ".test" names pointed at the search-engines stand-in by the host
// map, the guard's defaults, and the real browser worker with Debian's
// chromium. Each case runs in a process of its own, so the host map setting
// comes before any guard is made.
#include "web_research/browser_search.h"

#include <gtest/gtest.h>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <chrono>
#include <string>

#include "agent_kernel/gate.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/state_registry.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "web_research/search_engines.h"

namespace zendrik::web_research {
namespace {

namespace json = boost::json;

// Every request the engines saw of one method.
std::size_t requests_by(const json::array& log, std::string_view method) {
  return static_cast<std::size_t>(std::ranges::count_if(
      log, [&](const json::value& entry) { return entry.at("method").as_string() == method; }));
}

class SearchThroughChromium : public ::testing::Test {
 protected:
  SearchThroughChromium() { register_states(states_); }

  test::TempDir folder_;
  const test::ScopedEnv hosts_{"ZENDRIK_WEB_HOSTS_FILE",
                               folder_
                                   .write("hosts",
                                          "html.duckduckgo.test 127.0.0.1\n"
                                          "lite.duckduckgo.test 127.0.0.1\n"
                                          "www.bing.test 127.0.0.1\n"
                                          "www.google.test 127.0.0.1\n")
                                   .string()};
  test::SearchEngines engines_;
  const EngineOrigins origins_ = engines_.origins();
  const test::ScopedEnv html_{std::string(kDuckDuckGoHtmlSetting), origins_.duckduckgo_html};
  const test::ScopedEnv lite_{std::string(kDuckDuckGoLiteSetting), origins_.duckduckgo_lite};
  const test::ScopedEnv bing_{std::string(kBingSetting), origins_.bing};
  const test::ScopedEnv google_{std::string(kGoogleSetting), origins_.google};
  StateRegistry states_;
  HeadlessApp app_{states_};
  const Caller main_view_{"main", "main", "app://localhost/index.html"};
};

TEST_F(SearchThroughChromium, AnEmptyHttpSearchFallsToTheBrowserAndIsThenCached) {
  // DuckDuckGo answers its form posts with nothing, the browser's GET with
  // results; Bing fails.
  engines_.set_faults(R"({"duckduckgo":{"postEmpty":true},"duckduckgo-lite":{"postEmpty":true},
                          "bing":{"status":500}})");
  auto result =
      web_search(app_, main_view_, "thirty results", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->at("transport").as_string(), "browser") << to_sorted_json(*result);
  EXPECT_EQ(result->at("engine").as_string(), "duckduckgo");
  EXPECT_EQ(result->at("browser").at("name").as_string(), "chromium");
  const auto& results = result->at("results").as_array();
  ASSERT_EQ(results.size(), 8u) << "no limit given: 8 of the 30";
  EXPECT_EQ(results[0].at("url").as_string(), "https://results.example.com/page-1")
      << "DuckDuckGo's redirect link unwrapped";
  const auto log = engines_.log();
  EXPECT_EQ(requests_by(log, "GET"), 2u) << "Bing over HTTP, then DuckDuckGo in the browser";

  auto again =
      web_search(app_, main_view_, "thirty results", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->at("cached").as_bool());
  EXPECT_EQ(again->at("results"), result->at("results"));
  EXPECT_EQ(engines_.log().size(), log.size()) << "no engine asked again";
}

TEST_F(SearchThroughChromium, EveryEnginePageBlockedBacksEveryHostOff) {
  engines_.set_faults(R"({"duckduckgo":{"marker":true},"google":{"marker":true},
                          "bing":{"marker":true}})");
  // A clock that stands still: three reads on a loaded machine stay within
  // the browser phase's 15 s, which is not what this case is about.
  const auto frozen = std::chrono::steady_clock::now();
  WebResearchState state([frozen] { return frozen; });
  auto result = web_search_native(state, &app_, "rust async", 8, std::nullopt, "chromium");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->at("status").as_string(), "partial") << to_sorted_json(*result);
  EXPECT_TRUE(result->at("results").as_array().empty());
  const auto& tried = result->at("enginesTried").as_array();
  ASSERT_EQ(tried.size(), 3u);
  for (const auto& attempt : tried) EXPECT_TRUE(attempt.at("blocked").as_bool());

  for (const auto& origin : {origins_.duckduckgo_html, origins_.google, origins_.bing}) {
    const std::string host(boost::urls::parse_uri(origin)->host());
    const auto until = state.backoff.with([&](auto& table) { return table.at(host); });
    ASSERT_TRUE(until);
    EXPECT_EQ(*until, frozen + kBrowserBackoff) << host;
  }
  EXPECT_EQ(requests_by(engines_.log(), "POST"), 0u) << "a named browser asks no HTTP engine";
}

TEST_F(SearchThroughChromium, ACallerOutsideTheMainViewStartsNothing) {
  auto refused = web_search(app_, Caller{"main", "browser-tab1", "https://example.com/"},
                            "rust async", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), agent_kernel::kMainWebviewOnly);
  EXPECT_TRUE(engines_.log().empty());
}

}  // namespace
}  // namespace zendrik::web_research
