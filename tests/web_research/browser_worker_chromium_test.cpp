// The browser worker as the program runs it: the engine files beside this
// test program (as beside the application), Debian's chromium, and ".test"
// names pointed at the public-sites stand-in by the host map. Each case runs
// in a process of its own, so the host map setting comes before any guard.
#include "web_research/browser_worker.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/state_registry.h"
#include "public_sites.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::web_research::external_browser {
namespace {

namespace json = boost::json;

class BrowserWorkerChromium : public ::testing::Test {
 protected:
  test::TempDir folder_;
  const test::ScopedEnv hosts_{"ZENDRIK_WEB_HOSTS_FILE",
                               folder_.write("hosts", "news.test 127.0.0.1\n").string()};
  test::PublicSites sites_;
  StateRegistry states_;
  HeadlessApp app_{states_};
  WebResearchState state_;
};

TEST_F(BrowserWorkerChromium, ReadsAPageByItsMappedNameAndListsChromium) {
  auto page = read(state_, &app_, sites_.url("news.test", "/article.html"), std::nullopt);
  ASSERT_TRUE(page) << page.error();
  const json::object& fields = page->as_object();
  EXPECT_EQ(fields.at("status").to_number<int>(), 200) << to_sorted_json(*page);
  EXPECT_TRUE(fields.at("readable").as_bool());
  EXPECT_EQ(fields.at("title").as_string(), "An article");
  EXPECT_NE(std::string_view(fields.at("text").as_string()).find("Text of the article."),
            std::string_view::npos);
  EXPECT_EQ(fields.at("browser").at("name").as_string(), "chromium");

  auto browsers = list(state_);
  ASSERT_TRUE(browsers) << browsers.error();
  const auto& rows = browsers->as_array();
  EXPECT_TRUE(std::ranges::any_of(rows, [](const json::value& row) {
    return row.at("name").as_string() == "chromium" && row.at("available").as_bool();
  })) << to_sorted_json(*browsers);
}

// A mapped page may not send the browser to this computer: the redirect to
// 127.0.0.1 is refused, and the stand-in never sees the request.
TEST_F(BrowserWorkerChromium, ARedirectToLoopbackIsNotFollowed) {
  auto page = read(state_, &app_, sites_.url("news.test", "/to-loopback"), "chromium");
  if (page) {
    EXPECT_FALSE(page->at("readable").as_bool()) << to_sorted_json(*page);
  }
  const auto seen = sites_.log();
  ASSERT_FALSE(seen.empty()) << "the mapped page itself was read";
  for (const auto& request : seen) EXPECT_NE(request.path, "/__private") << request.host;
}

}  // namespace
}  // namespace zendrik::web_research::external_browser
