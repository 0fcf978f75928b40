// The three web commands through the dispatcher, as the shell calls them:
// ".test" names pointed at the public-sites and search-engines stand-ins by
// the host map, the guard's defaults, and the engine files beside this
// program for the browser worker. Each case runs in a process of its own,
// so the host map setting comes before any guard is made.
#include "web_research/commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent_kernel/gate.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "web_research/browser_worker.h"
#include "web_research/mapped_stand_ins.h"
#include "web_research/state.h"

namespace zendrik::web_research {
namespace {

namespace json = boost::json;

class WebCommands : public ::testing::Test {
 protected:
  WebCommands() { register_states(table_.states()); }

  // The answer's JSON value when the call succeeded.
  json::value answer_of(std::string_view name, std::string_view args) {
    const std::string answer = table_.call(name, args);
    EXPECT_TRUE(answer.starts_with("ok ")) << name << " " << args << " -> " << answer;
    return answer.starts_with("ok ") ? parse_json(answer.substr(3)).value() : json::value();
  }

  test::MappedStandIns stand_ins_;
  const test::PublicSites& sites_ = stand_ins_.sites();
  const test::SearchEngines& engines_ = stand_ins_.engines();
  test::AreaTable table_{register_commands};
};

TEST_F(WebCommands, AllThreeAreBound) {
  EXPECT_TRUE(table_.errors().empty());
}

// A second window, and a tab inside the main window, showing the app's own
// page: the gate refuses both before any page, engine or worker is asked.
TEST_F(WebCommands, OnlyTheMainPageGetsPastTheGateAndNothingIsAskedBefore) {
  const Caller callers[] = {
      {"second", "second", "app://localhost/index.html"},
      {"main", "browser-x", "app://localhost/index.html"},
  };
  const std::string article = to_json_string(sites_.url("news.test", "/article.html"));
  const struct {
    std::string_view name;
    std::string args;
  } calls[] = {
      {"web_fetch", R"({"url":)" + article + R"(,"browser":"chromium"})"},
      {"web_search", R"({"query":"rust async"})"},
      {"web_browsers", "{}"},
  };
  // Every worker place is taken: a call that tried to start a browser
  // worker would wait and then answer that the browsers are busy.
  WebResearchState& state = *table_.states().get<WebResearchState>();
  std::vector<external_browser::Permit> taken;
  for (std::size_t i = 0; i < external_browser::kMaxWorkers; ++i) {
    auto permit = external_browser::Permit::acquire(state, std::chrono::milliseconds(0));
    ASSERT_TRUE(permit) << permit.error();
    taken.push_back(std::move(*permit));
  }

  const std::string refused = "error " + to_json_string(agent_kernel::kMainWebviewOnly);
  for (const Caller& caller : callers) {
    for (const auto& call : calls)
      EXPECT_EQ(table_.call_as(caller, call.name, call.args), refused)
          << caller.window_label << "/" << caller.webview_label << " " << call.name;
  }
  EXPECT_TRUE(sites_.log().empty());
  EXPECT_TRUE(engines_.log().empty());
}

TEST_F(WebCommands, ArgumentsReachTheToolsAsGiven) {
  // A search without a limit asks for 8 of the engines' 30 results; a
  // limit given is the one asked for.
  const json::value eight =
      answer_of("web_search", R"({"query":"thirty results","browser":"http"})");
  EXPECT_EQ(eight.at("results").as_array().size(), 8u) << to_sorted_json(eight);
  const json::value three =
      answer_of("web_search", R"({"query":"thirty results","limit":3,"browser":"http"})");
  EXPECT_EQ(three.at("results").as_array().size(), 3u) << to_sorted_json(three);

  const std::string article = to_json_string(sites_.url("news.test", "/article.html"));
  const json::value page = answer_of(
      "web_fetch", R"({"url":)" + article + R"(,"maxChars":1000,"offset":5,"browser":"http"})");
  EXPECT_EQ(page.at("offset").to_number<int>(), 5) << to_sorted_json(page);
  EXPECT_EQ(page.at("status").to_number<int>(), 200);
  // The tool's own refusal, and the dispatcher's for an argument of the
  // wrong type or missing, which never reaches the tool (nothing is read).
  EXPECT_EQ(table_.call("web_fetch", R"({"url":)" + article + R"(,"offset":3145729})"),
            "error \"Неверное смещение или fingerprint страницы.\"");
  sites_.reset_log();
  const std::string wrong_type =
      table_.call("web_fetch", R"({"url":)" + article + R"(,"maxChars":"1000"})");
  EXPECT_TRUE(wrong_type.starts_with("error ")) << wrong_type;
  EXPECT_NE(wrong_type.find("maxChars"), std::string::npos) << wrong_type;
  EXPECT_EQ(table_.call("web_search", R"({"limit":3})"),
            "error " + to_json_string(missing_key_text("web_search", "query")));
  EXPECT_TRUE(sites_.log().empty());
}

}  // namespace
}  // namespace zendrik::web_research
