// The parts of the channel that need no web view: JS literals, request and
// reply texts, event batching, plug-in commands, the window-state file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json.hpp>

#include <atomic>
#include <thread>

#include "lib/json.h"
#include "shell/event_hub.h"
#include "shell/js_text.h"
#include "shell/plugin_commands.h"
#include "shell/window_state.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::shell {
namespace {

// These tests drive the channel's parts with plain values and read back the texts, scripts or
// records they produce. The hub tests share a fixture that collects delivery scripts in place of a
// view, so nothing is delivered until a test calls flush itself. The plug-in command test uses
// that same hub together with a recording process control, and follows one listener id from listen
// to unlisten. The window-state tests take a saved file back through the loader and compare window
// rectangles with a monitor list.
TEST(JsText, LiteralsEscapeLineSeparatorsAndControls) {
  EXPECT_EQ(js_string_literal("a\"b\\c\n\x01"), R"("a\"b\\c\n\x01")");
  // The expected side is a raw string, so it holds a backslash and u2028 as typed, while the input
  // holds the real separator character.
  EXPECT_EQ(js_string_literal("x\u2028y\u2029z"), R"("x\u2028y\u2029z")");
  EXPECT_EQ(js_string_literal("привет"), "\"привет\"");
}

TEST(JsText, RepliesKeepErrorTextsAndRecords) {
  EXPECT_EQ(reply_text({true, boost::json::value(3)}), R"({"ok":true,"value":3})");
  EXPECT_EQ(reply_text({false, boost::json::string("boom")}), R"({"ok":false,"error":"boom"})");
  const auto record = *parse_json(R"({"code":-32000,"message":"m"})");
  // An error that is an object stays an object in the reply, while the plain string above stays a
  // string.
  EXPECT_EQ(reply_text({false, record}), R"({"ok":false,"error":{"code":-32000,"message":"m"}})");
  auto request = parse_ipc_request(R"({"id":4,"cmd":"x","args":{"a":1}})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->cmd, "x");
  EXPECT_FALSE(parse_ipc_request(R"({"id":4})"));
}

// The hub's callbacks write to the two members above it, so hub is declared last: it is built
// after them and destroyed before them.
struct HubFixture {
  std::vector<std::pair<std::string, std::string>> delivered;
  int schedules = 0;
  EventHub hub{[this] { ++schedules; },
               [this](const std::string& label, const std::string& script) {
                 delivered.emplace_back(label, script);
               }};
};

// The batch array inside one delivery script.
boost::json::array batch_of(const std::string& script) {
  // "detail:" has 7 characters, so start lands on the literal's opening quote. The closing mark is
  // searched from the end, so the same characters inside a payload cannot cut the literal short.
  const auto start = script.find("detail:") + 7;
  const auto literal = script.substr(start, script.rfind("}))") - start);
  auto text = parse_json(literal);  // a JSON string literal is a JS one here
  return parse_json(text->as_string())->as_array();
}

TEST(EventHub, ABurstFromAWorkerArrivesInOrderInOneScriptPerView) {
  HubFixture f;
  // The empty target list hears the event whatever its target, while handler 12 names "main". Both
  // match emit_to("main"), and 13, which names "elsewhere", does not.
  const auto any = f.hub.listen("main", "tick", {}, 11);
  f.hub.listen("main", "tick", {"main"}, 12);
  f.hub.listen("other", "tick", {"elsewhere"}, 13);
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i) f.hub.emit_to("main", "tick", std::to_string(i));
  });
  worker.join();
  // The schedule callback runs on the worker without a lock, so the counter is read only after
  // join.
  EXPECT_EQ(f.schedules, 1);  // one flush asked for the whole burst
  f.hub.flush();
  ASSERT_EQ(f.delivered.size(), 1u);
  EXPECT_EQ(f.delivered[0].first, "main");
  const auto batch = batch_of(f.delivered[0].second);
  // 1000 events for two matching handlers make 2000 entries, in pairs: event 3 sits at index 6 for
  // handler 11 and at index 7 for handler 12.
  ASSERT_EQ(batch.size(), 2000u);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(batch[2 * i].at("payload"), i);
    EXPECT_EQ(batch[2 * i].at("handler"), 11);
    EXPECT_EQ(batch[2 * i + 1].at("handler"), 12);
  }
  // After unlisten and after a page commit nothing more arrives.
  f.hub.unlisten("main", "tick", any);
  f.hub.emit("tick", "1");
  // Handler 12 still listened when the event was emitted, so clearing the view must also hold back
  // what was waiting for the flush.
  f.hub.clear_view("main");
  f.hub.flush();
  ASSERT_EQ(f.delivered.size(), 2u);
  EXPECT_EQ(f.delivered[1].first, "other");  // everyone's event reaches the other view
}

// No flush is called here: the listener has run by the time emit returns. If it never ran, seen
// would keep the default id, which no running thread has, and the comparison would fail.
TEST(EventHub, NativeListenersRunOnTheEmittingThread) {
  HubFixture f;
  std::atomic<std::thread::id> seen;
  f.hub.listen_native("ping", [&](std::string_view payload) {
    EXPECT_EQ(payload, "\"x\"");
    seen = std::this_thread::get_id();
  });
  std::thread::id worker_id;
  std::thread worker([&] {
    worker_id = std::this_thread::get_id();
    f.hub.emit("ping", "\"x\"");
  });
  worker.join();
  EXPECT_EQ(seen.load(), worker_id);
}

// Records the requests instead of ending the test program; -1 means exit was never called.
class NoProcess : public ProcessControl {
 public:
  void exit(int code) override { exit_code = code; }
  void restart() override { restarted = true; }
  int exit_code = -1;
  bool restarted = false;
};

TEST(PluginCommands, AnswerQueriesEventsAndProcessRequests) {
  HubFixture f;
  NoProcess process;
  PluginContext context{f.hub, process, "/opt/zendrik", "/work"};
  const Caller caller{"main", "main", "app://localhost/index.html"};
  auto run = [&](std::string_view name, std::string_view args) {
    return run_plugin_command(context, name, *parse_json(args), caller);
  };
  EXPECT_EQ(run("plugin:app|version", "{}")->value, "0.0.16");
  EXPECT_EQ(run("plugin:app|name", "{}")->value, "Zendrik Desktop");
  EXPECT_EQ(run("plugin:app|identifier", "{}")->value, "com.zendrik.desktop");
  EXPECT_FALSE(run("plugin:app|bundle_type", "{}"));  // not built yet: not found
  EXPECT_EQ(run("plugin:path|resolve_directory", R"({"directory":"resource","path":"x"})")->value,
            "/opt/zendrik/x");
  // A known command that fails still returns a result, with the error text as its value; only an
  // unknown command gives an empty one.
  EXPECT_EQ(run("plugin:path|join", "{}")->value,
            "command plugin:path|join missing required key paths");
  const auto id = run("plugin:event|listen",
                      R"({"event":"e","target":{"kind":"AnyLabel","label":"main"},"handler":7})");
  ASSERT_TRUE(id && id->ok);
  EXPECT_EQ(f.hub.listener_count("main"), 1u);
  EXPECT_EQ(run("plugin:event|listen", R"({"event":"bad name","handler":1})")->value,
            boost::json::string(kInvalidEventNameText));
  run("plugin:event|unlisten",
      fmt::format(R"({{"event":"e","eventId":{}}})", id->value.to_number<std::int64_t>()));
  // Zero after a single unlisten also shows that the refused "bad name" added no listener.
  EXPECT_EQ(f.hub.listener_count("main"), 0u);
  run("plugin:process|exit", R"({"code":3})");
  EXPECT_EQ(process.exit_code, 3);
  run("plugin:process|restart", "{}");
  EXPECT_TRUE(process.restarted);
}

TEST(WindowState, SavesAtomicallyAndRestoresOnlyOnAMonitor) {
  test::TempDir dir;
  const auto file = dir.path() / "cfg" / ".window-state.json";
  WindowStates states{{"main", {700, 560, 100, 120, false, true}}};
  // Nothing here creates the cfg folder, so saving has to do it.
  ASSERT_TRUE(save_window_states(file, states));
  const auto loaded = load_window_states(file);
  ASSERT_EQ(loaded.count("main"), 1u);
  EXPECT_EQ(loaded.at("main").width, 700);
  EXPECT_EQ(loaded.at("main").y, 120);
  EXPECT_TRUE(parse_window_states("not json").empty());
  EXPECT_TRUE(parse_window_states(R"({"main":{"width":"x"}})").empty());
  const std::vector<ScreenRect> monitors{{0, 0, 1920, 1080}};
  EXPECT_TRUE(is_on_some_monitor({700, 560, 100, 120, false, true}, monitors));
  EXPECT_FALSE(is_on_some_monitor({700, 560, 5000, 4000, false, true}, monitors));
  // This window spans x from -700 to -700 + 700 = 0, so it only touches the monitor's left edge,
  // which does not count as being on it.
  EXPECT_FALSE(is_on_some_monitor({700, 560, -700, 0, false, true}, monitors));
}

TEST(WindowState, TheFileLivesInTheAppConfigFolder) {
  test::ScopedEnv env("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(window_state_file(), "/cfg/com.zendrik.desktop/.window-state.json");
}

}  // namespace
}  // namespace zendrik::shell
