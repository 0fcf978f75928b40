#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <string>

#include <boost/json.hpp>

#include <set>
#include "lib/catalogue.h"
#include "lib/command_table.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"

namespace zendrik {
namespace {

using test::RecordingSink;

struct DesktopState {
  static constexpr std::string_view kStateName = "DesktopState";
  std::atomic<bool> keep_awake{false};
};

// Stands in for the sign-in state that telemetry_send's row takes.
struct AuthState {
  static constexpr std::string_view kStateName = "AuthState";
};

using test::TestRunnerState;
using test::WorkbenchState;

struct TrayState {
  static constexpr std::string_view kRecordName = "TrayState";
  std::string status;
  std::optional<std::string> model;
  static constexpr auto record_fields() {
    return std::tuple{field("status", &TrayState::status), field("model", &TrayState::model)};
  }
};

using test::SkillEntry;

// What the bound test functions saw; reset per case.
struct Seen {
  int calls = 0;
  std::string text;
};
Seen seen;

std::expected<void, std::string> minimize(const Caller& caller) {
  ++seen.calls;
  seen.text = caller.window_label;
  return {};
}

std::expected<bool, std::string> keep_awake(bool enabled, std::shared_ptr<DesktopState> state) {
  ++seen.calls;
  state->keep_awake = enabled;
  return enabled;
}

std::expected<bool, std::string> stop_tests(std::string id, std::shared_ptr<TestRunnerState>) {
  ++seen.calls;
  seen.text = id;
  return true;
}

std::expected<bool, std::string> resize(std::string, std::uint16_t cols, std::uint16_t rows,
                                        std::shared_ptr<WorkbenchState>) {
  ++seen.calls;
  seen.text = std::to_string(cols) + "x" + std::to_string(rows);
  return true;
}

std::expected<void, std::string> update_tray(AppHandle&, TrayState state) {
  ++seen.calls;
  seen.text = state.status + "/" + state.model.value_or("-");
  return {};
}

std::expected<std::vector<SkillEntry>, std::string> list_skills(std::optional<std::string> path) {
  ++seen.calls;
  seen.text = path.value_or("<none>");
  return std::vector<SkillEntry>{{"alpha"}};
}

struct Fixture {
  Fixture() {
    states.manage(std::make_shared<DesktopState>());
    states.manage(std::make_shared<TestRunnerState>());
    states.manage(std::make_shared<WorkbenchState>());
    auto catalogue = parse_catalogue(builtin_catalogue_text());
    EXPECT_TRUE(catalogue) << catalogue.error();
    table = std::make_unique<CommandTable>(std::move(*catalogue));
    table->sync("window_minimize", &minimize);
    table->sync("desktop_keep_awake_set", &keep_awake);
    table->sync("tests_stop", &stop_tests);
    table->sync("terminal_resize", &resize);
    table->sync("tray_update", &update_tray);
    table->async("skills_list", &list_skills);
    table->sync(
        "desktop_menu_bar_set",
        [](AppHandle&, bool, std::shared_ptr<DesktopState>) -> std::expected<bool, std::string> {
          throw std::runtime_error("menu bar broke");
        });
    EXPECT_TRUE(table->errors().empty()) << table->errors().front();
    table->freeze();
    seen = {};
  }

  // Dispatches one call and returns the single answer (fails the test when
  // there is not exactly one).
  Answer call(std::string_view name, std::string_view args_json,
              StateRegistry* registry = nullptr) {
    auto sink = std::make_shared<RecordingSink>();
    HeadlessApp app(registry ? *registry : states);
    table->dispatch_text(app, name, args_json, test::main_caller(), Reply(sink));
    sink->wait_for(1);
    const auto answers = sink->answers();
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? Answer{} : answers.front();
  }

  StateRegistry states;
  std::unique_ptr<CommandTable> table;
};

std::string text_of(const Answer& a) {
  return a.value.is_string() ? std::string(a.value.get_string()) : boost::json::serialize(a.value);
}

TEST(Dispatcher, AnswersEachCallOnceWithTheRightOutcome) {
  struct Case {
    std::string name;
    std::string args;
    bool ok;
    std::string answer;  // exact text, or prefix when it ends with '*'
    int calls;           // how often the function ran
  };
  const std::vector<Case> cases = {
      {"window_minimize", "{}", true, "null", 1},
      {"Window_minimize", "{}", false, "Command Window_minimize not found", 0},
      {"window_minimize ", "{}", false, "Command window_minimize  not found", 0},
      {"window", "{}", false, "Command window not found", 0},
      {"window_close", "{}", false, "Command window_close not found", 0},  // catalogued, unbound
      {"tests_stop", "{}", false, "command tests_stop missing required key id", 0},
      {"tests_stop", R"({"id":"t1","extra":[1,2]})", true, "true", 1},
      {"desktop_keep_awake_set", R"({"enabled":"yes"})", false,
       "invalid args `enabled` for command `desktop_keep_awake_set`: *", 0},
      {"desktop_keep_awake_set", R"({"enabled":null})", false,
       "invalid args `enabled` for command `desktop_keep_awake_set`: *", 0},
      {"desktop_keep_awake_set", R"({"enabled":true})", true, "true", 1},
      {"terminal_resize", R"({"id":"a","cols":80,"rows":24})", true, "true", 1},
      {"terminal_resize", R"({"id":"a","cols":-1,"rows":24})", false, "invalid args `cols`*", 0},
      {"terminal_resize", R"({"id":"a","cols":1.5,"rows":24})", false, "invalid args `cols`*", 0},
      {"terminal_resize", R"({"id":"a","cols":2.0,"rows":24})", false, "invalid args `cols`*", 0},
      {"terminal_resize", R"({"id":"a","cols":1e3,"rows":24})", false, "invalid args `cols`*", 0},
      {"terminal_resize", R"({"id":"a","cols":70000,"rows":24})", false, "invalid args `cols`*", 0},
      {"terminal_resize", R"({"id":"a","cols":65535,"rows":0})", true, "true", 1},
      {"tray_update", R"({"state":{"status":"on","model":null,"more":1}})", true, "null", 1},
      {"tray_update", R"({"state":["on","m"]})", true, "null", 1},
      {"tray_update", R"({"state":["on"]})", false, "invalid args `state`*", 0},
      {"tray_update", R"({"state":{"model":"m"}})", false, "invalid args `state`*", 0},
      {"desktop_menu_bar_set", R"({"enabled":true})", false, "menu bar broke", 0},
      {"skills_list", R"({"projectPath":"/p"})", true, R"([{"name":"alpha"}])", 1},
      {"tests_stop", R"([1])", false, "invalid args for command `tests_stop`: *", 0},
  };
  Fixture f;
  for (const auto& c : cases) {
    seen = {};
    const Answer a = f.call(c.name, c.args);
    SCOPED_TRACE(c.name + " " + c.args);
    EXPECT_EQ(a.ok, c.ok);
    const std::string got = text_of(a);
    if (c.answer.ends_with('*'))
      EXPECT_TRUE(got.starts_with(c.answer.substr(0, c.answer.size() - 1))) << got;
    else
      EXPECT_EQ(got, c.answer);
    EXPECT_EQ(seen.calls, c.calls);
  }
}

TEST(Dispatcher, RecordsAndOptionalsReachTheFunction) {
  Fixture f;
  f.call("tray_update", R"({"state":["idle","qwen"]})");
  EXPECT_EQ(seen.text, "idle/qwen");
  f.call("terminal_resize", R"({"id":"x","cols":120,"rows":40})");
  EXPECT_EQ(seen.text, "120x40");
  // null and an absent key are the same call: no project.
  f.call("skills_list", R"({"projectPath":null})");
  EXPECT_EQ(seen.text, "<none>");
  f.call("skills_list", R"({})");
  EXPECT_EQ(seen.text, "<none>");
  EXPECT_EQ(seen.calls, 4);
}

// A JSON argument the function takes as `const Json&` is read in place from
// the call's arguments: the same value reaches it, null included, and a
// missing key is the same argument error as for a copied one.
TEST(Dispatcher, AJsonArgumentTakenByReferenceReachesTheFunctionUnchanged) {
  std::vector<std::string> received;
  test::AreaTable table([&](CommandTable& t) {
    t.async(
        "telemetry_send",
        [&](const Json& payload, std::shared_ptr<AuthState>) -> std::expected<Json, std::string> {
          received.push_back(to_json(payload));
          return payload;
        });
  });
  ASSERT_TRUE(table.errors().empty()) << table.errors().front();
  table.states().manage(std::make_shared<AuthState>());
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"payload":{"b":[1,{"c":"ж"}],"a":null}})", R"(ok {"b":[1,{"c":"ж"}],"a":null})"},
      {R"({"payload":null})", "ok null"},
      {"{}", R"(error "command telemetry_send missing required key payload")"},
  };
  for (const auto& [args, answer] : cases) EXPECT_EQ(table.call("telemetry_send", args), answer);
  EXPECT_EQ(received, (std::vector<std::string>{R"({"b":[1,{"c":"ж"}],"a":null})", "null"}));
}

TEST(Dispatcher, MissingStateGetsTheStateText) {
  Fixture f;
  StateRegistry empty;
  const Answer a = f.call("desktop_keep_awake_set", R"({"enabled":true})", &empty);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(text_of(a),
            "state not managed for field `state` on command `desktop_keep_awake_set`. You must "
            "call `.manage()` before using this command");
  EXPECT_EQ(seen.calls, 0);
}

TEST(Dispatcher, BindingErrorsAreCollected) {
  auto catalogue = parse_catalogue(builtin_catalogue_text());
  ASSERT_TRUE(catalogue);
  CommandTable table(std::move(*catalogue));
  table.sync("no_such_command", &stop_tests);
  table.sync("tests_stop", &stop_tests);
  table.sync("tests_stop", &stop_tests);      // second binding
  table.async("window_minimize", &minimize);  // wrong mode
  table.sync(
      "terminal_resize",
      [](std::string, std::uint32_t, std::uint16_t,
         std::shared_ptr<WorkbenchState>) -> std::expected<bool, std::string> { return true; });
  table.sync("desktop_keep_awake_set",
             [](bool, std::shared_ptr<DesktopState>) -> std::expected<std::string, std::string> {
               return std::string();
             });
  const auto& errors = table.errors();
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors[0], "command `no_such_command`: not in the command catalogue");
  EXPECT_EQ(errors[1], "command `tests_stop`: bound twice");
  EXPECT_EQ(errors[2], "command `window_minimize`: is sync in the catalogue but bound as async");
  EXPECT_EQ(
      errors[3],
      "command `terminal_resize`: parameter 2 is u16 in the catalogue but u32 in the function");
  EXPECT_EQ(
      errors[4],
      "command `desktop_keep_awake_set`: the result is bool in the catalogue but string in the "
      "function");
  EXPECT_TRUE(table.is_bound("tests_stop"));
  EXPECT_FALSE(table.is_bound("window_minimize"));
}

TEST(Catalogue, HoldsThe203CommandsOnce) {
  auto catalogue = parse_catalogue(builtin_catalogue_text());
  ASSERT_TRUE(catalogue) << catalogue.error();
  std::set<std::string> names;
  int sync = 0;
  for (const auto& row : catalogue->rows) {
    names.insert(row.name);
    sync += row.mode == CommandMode::Sync;
    EXPECT_GE(row.name.size(), 9u) << row.name;
    EXPECT_LE(row.name.size(), 33u) << row.name;
  }
  EXPECT_EQ(catalogue->rows.size(), 203u);
  EXPECT_EQ(names.size(), 203u);
  EXPECT_EQ(sync, 50);
}

TEST(Catalogue, RejectsMalformedRows) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"commands":{}})", "`commands` must be an array"},
      {R"({"commands":[{"name":"a_command","subsystem":1,"owner":"x","mode":"later","params":[],"result":"null","error":"text"}]})",
       "`mode` must be sync or async"},
      {R"({"commands":[{"name":"a_command","subsystem":1,"owner":"x","mode":"sync","params":[],"result":"null","error":"text"},{"name":"a_command","subsystem":1,"owner":"x","mode":"sync","params":[],"result":"null","error":"text"}]})",
       "appears twice"},
  };
  for (const auto& [text, fragment] : cases) {
    auto parsed = parse_catalogue(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_NE(parsed.error().find(fragment), std::string::npos) << parsed.error();
  }
}

}  // namespace
}  // namespace zendrik
