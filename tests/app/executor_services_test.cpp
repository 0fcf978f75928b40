// The executor services of this build against the stand-in engine and the
// local runtime stand-in, each run on a temporary project: the engine's
// project tools reach the workbench through the composition root's
// factory, and so do its "ProjectRead" requests; its web tools reach
// web_research with the registry's page cache and state.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <boost/json/object.hpp>

#include "agent_jobs/job_stores.h"
#include "agent_kernel/kernel_fixture.h"
#include "agent_kernel/owned_child.h"
#include "agent_kernel/register.h"
#include "app/executor_services.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/state_registry.h"
#include "mcp/commands.h"
#include "mcp/start.h"
#include "mcp/state.h"
#include "runtime_manager/stand_in_fixture.h"
#include "support/project_tree.h"
#include "support/test_time.h"
#include "test_paths.h"
#include "web_research/mapped_stand_ins.h"
#include "web_research/page_cache.h"
#include "web_research/state.h"

namespace zendrik {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr std::string_view kScope = R"({"accountId":"acct-1","workspaceId":"w"})";

class ExecutorServices : public ::testing::Test {
 protected:
  ExecutorServices() {
    agent_jobs::register_states(states_);
    mcp::register_states(states_);
    web_research::register_states(states_);
    agent_kernel::register_states(
        states_, executor_services(states_.get<agent_jobs::JobStores>(), web_tools()));
    states_.freeze();
  }

  // The web tools as the composition root builds them.
  std::shared_ptr<agent_kernel::WebTools> web_tools() {
    return web_research_tools(states_.get<web_research::WebResearchState>(),
                              states_.get<web_research::PageCache>());
  }

  void launch() {
    const agent_kernel::EngineRuntime rt = agent_kernel::test::runtime();
    auto engine =
        agent_kernel::OwnedChild::launch_with_app(rt.node, rt.script, kernel_.folder, &app_);
    ASSERT_TRUE(engine) << engine.error();
    engine_ = std::move(*engine);
  }

  json::value request(std::string_view payload_json) {
    json::object payload = parse_json(payload_json).value().as_object();
    payload["scope"] = parse_json(kScope).value();
    auto answer = engine_->connection().request(payload);
    EXPECT_TRUE(answer) << payload_json << " -> " << (answer ? "" : answer.error());
    return answer ? *answer : json::value();
  }

  // Starts a run whose model (the runtime stand-in) calls the tool named in
  // `text` and then reports its result; answers the finished run.
  json::value turn(const std::string& chat, const std::string& tool, const std::string& args) {
    return turn_routed(chat, tool, args, R"("serverId":"zendrik-project")");
  }
  // The same, with the route's members after its id given as JSON text.
  json::value turn_routed(const std::string& chat, const std::string& tool, const std::string& args,
                          const std::string& route) {
    const std::string text = "tool:" + tool + " " + args;
    const std::string start =
        R"({"command":"Start","commandId":"cmd-)" + chat + R"(","chatId":")" + chat +
        R"(","request":{"text":)" + to_json_string(text) +
        R"(,"messages":[],"tools":[{"id":"t1","type":"function","function":{"name":")" + tool +
        R"(","parameters":{"type":"object"}}}],"toolRoutes":[{"id":"t1",)" + route +
        R"(,"name":")" + tool +
        R"("}],"binding":{"model":"stand-in-echo-1b","provider":"kavorent","baseUrl":)" +
        to_json_string(runtime_.base_url()) + R"(,"cwd":)" + to_json_string(tree_.root().string()) +
        R"(},"assistantId":"a","storageKey":"k"},"config":{"modelId":"m","profile":{},)"
        R"("allowedTools":[],"maxSteps":6,"executor":"background-v1"}})";
    const json::value run = request(start);
    const std::string id(run.at("id").as_string());
    json::value last;
    EXPECT_TRUE(test::eventually(
        [&] {
          last = request(R"({"command":"Snapshot","runId":")" + id + "\"}");
          const json::string* state = last.at("state").if_string();
          return state && *state != "running" && *state != "queued";
        },
        60s))
        << to_json(last);
    return last;
  }

  test::ProjectTree tree_;
  agent_kernel::test::KernelFolder kernel_;
  test::StandInHome home_;
  test::StandInRuntime runtime_{home_};
  StateRegistry states_;
  HeadlessApp app_{states_};
  std::unique_ptr<agent_kernel::OwnedChild> engine_;
};

TEST_F(ExecutorServices, ProjectToolsListAndMakeFoldersInTheProject) {
  launch();
  const json::value listed = turn("chat-list", "project_list_files", R"({"path":"src"})");
  EXPECT_EQ(listed.at("state"), "completed") << to_json(listed);
  EXPECT_EQ(listed.at("result").at("text"),
            R"(tool result: [{"dir":false,"name":"main.cpp","path":"src/main.cpp","size":14}])");

  const json::value made = turn("chat-make", "project_make_dir", R"({"path":"a/b"})");
  EXPECT_EQ(made.at("state"), "completed") << to_json(made);
  EXPECT_TRUE(fs::is_directory(tree_.root() / "a/b"));

  const json::value refused = turn("chat-escape", "project_make_dir", R"({"path":"../x"})");
  EXPECT_EQ(refused.at("state"), "failed") << to_json(refused);
  EXPECT_EQ(refused.at("error").at("code"), "native_tool_effect_unknown");
  EXPECT_FALSE(fs::exists(tree_.root().parent_path() / "x"));
}

TEST_F(ExecutorServices, ProjectSearchFindsMatchesRelativeToTheRootAndNothingOutside) {
  tree_.write("src/deep/notes.txt", "secret plan\n");
  launch();
  const json::value found =
      turn("chat-search", "project_search", R"({"query":"SECRET","path":"src/deep"})");
  EXPECT_EQ(found.at("state"), "completed") << to_json(found);
  EXPECT_EQ(found.at("result").at("text"),
            R"(tool result: {"limited":false,"matches":[{"line":1,"path":"src/deep/notes.txt",)"
            R"("text":"secret plan"}],"query":"SECRET"})");

  // The project holds a link to the outside folder (whose file holds the
  // needle) and a FIFO that no one writes.
  const json::value whole = turn("chat-whole", "project_search", R"({"query":"secret"})");
  EXPECT_EQ(whole.at("state"), "completed") << to_json(whole);
  const std::string text(whole.at("result").at("text").as_string());
  EXPECT_NE(text.find("src/deep/notes.txt"), std::string::npos) << text;
  EXPECT_EQ(text.find("outside"), std::string::npos) << text;

  const json::value empty = turn("chat-empty", "project_search", R"({"query":"   "})");
  EXPECT_EQ(empty.at("result").at("text"),
            "tool result: Инструмент отказал в выполнении: пустой запрос")
      << to_json(empty);
}

TEST_F(ExecutorServices, ProjectReadAnswersContentAndDigestButNothingOutside) {
  const std::string root = to_json_string(tree_.root().string());
  kernel_.control(R"({"recordPayloads":true,"nativeProbes":[)"
                  R"({"nativeId":1,"method":"ProjectRead","payload":{"root":)" +
                  root +
                  R"(,"args":{"path":"src/main.cpp","start_line":1,"line_count":-5}}},)"
                  R"({"nativeId":2,"method":"ProjectRead","payload":{"root":)" +
                  root + R"(,"args":{"path":"../outside/secret"}}},)" +
                  R"({"nativeId":3,"method":"ProjectRead","payload":{"root":)" + root +
                  R"(,"args":{"path":"link-out/secret"}}}]})");
  launch();
  const fs::path replies = kernel_.folder / "native-replies.jsonl";
  ASSERT_TRUE(test::eventually([&] {
    std::ifstream in(replies);
    return std::count(std::istreambuf_iterator<char>(in), {}, '\n') >= 3;
  }));
  std::map<std::string, json::value> by_id;
  std::ifstream in(replies);
  for (std::string line; std::getline(in, line);) {
    json::value reply = parse_json(line).value();
    by_id[to_json(reply.at("nativeReply"))] = std::move(reply);
  }
  const json::value& read = by_id.at("1");
  ASSERT_EQ(read.at("ok"), true) << to_json(read);
  EXPECT_EQ(read.at("result").at("content"), "     1\tint main() {}");
  EXPECT_EQ(read.at("result").at("sha256"),
            "bc8bb8e433bf65214540115414c821c904b2a30d60a3ac0424bf9b77a00024b7");
  // Both name a file that exists outside the project: one by "..", one
  // through a link inside it.
  for (const char* id : {"2", "3"}) {
    EXPECT_EQ(to_json(by_id.at(id)),
              R"({"error":{"code":"native_executor_error","noEffect":false},"nativeReply":)" +
                  std::string(id) + R"(,"ok":false})");
  }
}

// The web tools of a run, with ".test" names pointed at the public-sites and
// search-engines stand-ins by the host map (each case runs in a process of
// its own, and the stand-ins come before any guard is made).
class ExecutorWeb : public ExecutorServices {
 protected:
  json::value web_turn(const std::string& chat, const std::string& tool, const std::string& args) {
    return turn_routed(chat, tool, args, R"("serverId":"zendrik-web")");
  }
  // The tool's value as the model got it back.
  static json::value tool_value(const json::value& run) {
    const std::string_view text = run.at("result").at("text").as_string();
    constexpr std::string_view kPrefix = "tool result: ";
    EXPECT_TRUE(text.starts_with(kPrefix)) << text;
    auto value = parse_json(text.substr(std::min(text.size(), kPrefix.size())));
    EXPECT_TRUE(value) << text;
    return value ? *value : json::value();
  }

  test::MappedStandIns stand_ins_;
  const test::PublicSites& sites_ = stand_ins_.sites();
  const test::SearchEngines& engines_ = stand_ins_.engines();
};

TEST_F(ExecutorWeb, ARunsWebToolsComeBackAsStructuredResults) {
  launch();
  const json::value searched =
      web_turn("chat-search", "web_search", R"({"query":"rust async","browser":"http"})");
  ASSERT_EQ(searched.at("state"), "completed") << to_json(searched);
  const json::value record = tool_value(searched);
  EXPECT_FALSE(record.at("results").as_array().empty()) << to_json(record);
  EXPECT_FALSE(engines_.log().empty());

  const json::value listed = web_turn("chat-browsers", "web_browsers", "{}");
  ASSERT_EQ(listed.at("state"), "completed") << to_json(listed);
  const json::value browsers = tool_value(listed);
  ASSERT_TRUE(browsers.is_array()) << to_json(browsers);
  EXPECT_TRUE(std::ranges::any_of(browsers.as_array(), [](const json::value& row) {
    return row.at("name") == "chromium";
  })) << to_json(browsers);

  const std::string article = to_json_string(sites_.url("news.test", "/article.html"));
  // An offset the engine gives as a negative or fractional number counts as
  // absent: the first window.
  for (const std::string offset : {"-5", "12000.5"}) {
    const json::value run = web_turn("chat-fetch" + offset, "web_fetch",
                                     R"({"url":)" + article + R"(,"offset":)" + offset + "}");
    ASSERT_EQ(run.at("state"), "completed") << to_json(run);
    const json::value page = tool_value(run);
    EXPECT_EQ(page.at("status").to_number<int>(), 200) << to_json(page);
    EXPECT_EQ(page.at("offset").to_number<int>(), 0) << offset;
    EXPECT_NE(std::string_view(page.at("text").as_string()).find("Text of the article."),
              std::string_view::npos)
        << to_json(page);
  }
}

// The executor of an engine started without an application handle: no
// browser worker can run, so the list is not asked for; a web tool changes
// nothing, so its failures are "not started".
TEST_F(ExecutorServices, WebToolsWithoutAnApplicationHandle) {
  const auto web = web_tools();
  auto listed = web->browsers(nullptr);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text, "browser runtime unavailable");
  EXPECT_TRUE(listed.error().not_started);

  auto refused = web->fetch(nullptr, "http://127.0.0.1:9/", std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().not_started) << refused.error().text;
  auto unknown = web->search(nullptr, "rust async", std::nullopt, std::nullopt, "netscape");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, "Неизвестный браузер поиска.");
  EXPECT_TRUE(unknown.error().not_started);
}

class ExecutorMcp : public ExecutorServices {
 protected:
  mcp::McpState& mcp_state() { return *states_.get<mcp::McpState>(); }
  mcp::StdioStart recording(std::vector<std::string> extra = {}) const {
    mcp::StdioStart start;
    start.id = "rec";
    start.command = ZENDRIK_TEST_NODE;
    start.args = {(test::source_dir() / "tests/mcp/peers/recording-server.mjs").string()};
    start.args.insert(start.args.end(), extra.begin(), extra.end());
    start.env = std::map<std::string, std::string>{{"RECORDING_LOG", log().string()}};
    return start;
  }
  std::string start(const mcp::StdioStart& start) {
    auto started = mcp::mcp_start_server(mcp_state(), start);
    EXPECT_TRUE(started) << started.error();
    return started ? to_json(started->at("_zendrikBinding")) : "null";
  }
  fs::path log() const { return kernel_.folder.parent_path() / "mcp-calls.log"; }
  std::size_t calls() const {
    std::ifstream in(log());
    return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
  }
  json::value echo(const std::string& chat, const std::string& binding) {
    return turn_routed(chat, "echo", R"({"text":"через MCP"})",
                       R"("serverId":"rec","connectionBinding":)" + binding);
  }
  ~ExecutorMcp() override { mcp::shutdown_all(mcp_state()); }
};

TEST_F(ExecutorMcp, ARunCallsTheBoundServersToolWhileItsConfigurationHolds) {
  const std::string binding = start(recording());
  launch();
  const json::value first = echo("chat-mcp-1", binding);
  EXPECT_EQ(first.at("state"), "completed") << to_json(first);
  EXPECT_NE(to_json(first.at("result")).find("через MCP"), std::string::npos) << to_json(first);
  EXPECT_EQ(calls(), 1u);

  // An identical restart keeps the configuration: the recorded binding
  // still leads to the new instance.
  start(recording());
  const json::value again = echo("chat-mcp-2", binding);
  EXPECT_EQ(again.at("state"), "completed") << to_json(again);
  EXPECT_EQ(calls(), 2u);

  // Other arguments: another configuration, nothing is sent.
  start(recording({"--other"}));
  const json::value refused = echo("chat-mcp-3", binding);
  EXPECT_EQ(refused.at("state"), "failed") << to_json(refused);
  EXPECT_EQ(refused.at("error").at("code"), "native_tool_not_started") << to_json(refused);
  EXPECT_EQ(calls(), 2u);
}

}  // namespace
}  // namespace zendrik
