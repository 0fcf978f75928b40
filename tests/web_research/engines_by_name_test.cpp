// The web search as the program runs it: engines named by their origin
// settings, ".test" names pointed at the stand-ins by the host map, the
// guard's defaults (no injected guard), and sources verified on the
// public-sites stand-in. A program of its own: the host map is read once per
// process, so its setting must come before any guard is made.
#include "lib/json.h"
#include "support/node_stand_in.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "test_paths.h"
#include "web_research/http_search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zendrik::web_research {
namespace {

TEST(EnginesByName, AFileTypeSearchIsVerifiedOnTheSitesItFound) {
  const test::TempDir folder;
  const auto hosts = folder.write("hosts",
                                  "# the stand-ins\n"
                                  "html.duckduckgo.test 127.0.0.1\n"
                                  "lite.duckduckgo.test 127.0.0.1\n"
                                  "www.bing.test 127.0.0.1\n"
                                  "files.test 127.0.0.1\n");
  const test::ScopedEnv hosts_setting("ZENDRIK_WEB_HOSTS_FILE", hosts.string());

  const test::NodeStandIn sites(test::source_dir() / "stand-ins" / "public-sites" / "server.mjs");
  const std::string sites_port = std::to_string(sites.announced().at("port").to_number<int>());
  const test::NodeStandIn engines(
      test::source_dir() / "stand-ins" / "search-engines" / "server.mjs",
      {"--sites-port", sites_port});
  const int port = engines.announced().at("port").to_number<int>();
  const test::ScopedEnv html(std::string(kDuckDuckGoHtmlSetting),
                             fmt::format("http://html.duckduckgo.test:{}", port));
  const test::ScopedEnv lite(std::string(kDuckDuckGoLiteSetting),
                             fmt::format("http://lite.duckduckgo.test:{}", port));
  const test::ScopedEnv bing(std::string(kBingSetting),
                             fmt::format("http://www.bing.test:{}", port));

  WebResearchState state;
  auto result = search_language(state, "annual report filetype:pdf", 8, std::nullopt);
  ASSERT_TRUE(result) << result.error();

  const auto& results = result->at("results").as_array();
  ASSERT_EQ(results.size(), 1u) << to_sorted_json(*result);
  EXPECT_EQ(results[0].at("url").as_string(),
            fmt::format("http://files.test:{}/docs/report.pdf", sites_port));
  EXPECT_EQ(results[0].at("contentType").as_string(), "application/pdf");
  EXPECT_TRUE(results[0].at("typeVerified").as_bool());
  EXPECT_EQ(result->at("engine").as_string(), "duckduckgo+bing");
  EXPECT_EQ(result->at("status").as_string(), "complete");
  EXPECT_GE(result->at("sourcesChecked").to_number<int>(), 2) << "the missing one was read too";
  EXPECT_FALSE(result->contains("warnings"));
}

}  // namespace
}  // namespace zendrik::web_research
