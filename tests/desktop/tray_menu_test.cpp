// The tray menu without a display: the entries built from the interface's
// state, the reading of that state, what a chosen item does, and how the
// tray commands drive a recording tray host.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "desktop/desktop_state.h"
#include "desktop/settings.h"
#include "desktop/settings_commands.h"
#include "desktop/tray_menu.h"
#include "lib/dispatch_fixture.h"
#include "lib/startup.h"

namespace zendrik::desktop {
namespace {

// One line per entry: "id=text", " [off]" when disabled, "---" for a
// separator; a submenu is "<text>" followed by its items indented.
std::vector<std::string> render(const std::vector<TrayEntry>& entries, std::string indent = "") {
  // Depth first: a submenu's title line comes before its children, and each level adds two spaces
  // to the indent, so the nesting can be read from a flat list.
  std::vector<std::string> lines;
  for (const auto& e : entries) {
    const std::string off = e.enabled ? "" : " [off]";
    switch (e.kind) {
      case TrayEntry::Kind::Separator: lines.push_back(indent + "---"); break;
      case TrayEntry::Kind::Item: lines.push_back(indent + e.id + "=" + e.text + off); break;
      case TrayEntry::Kind::Submenu: {
        lines.push_back(indent + "<" + e.text + ">" + off);
        for (auto& child : render(e.children, indent + "  ")) lines.push_back(child);
        break;
      }
    }
  }
  return lines;
}

// Reads through the same JSON reader as the command. A bad state marks the test as failed but
// still returns an empty TrayState, because gtest's fatal assertions cannot be used in a function
// that returns a value.
TrayState state_of(std::string_view json) {
  auto state = JsonType<TrayState>::read(boost::json::parse(json));
  EXPECT_TRUE(state) << (state ? "" : state.error());
  return state ? *state : TrayState{};
}

struct LayoutCase {
  const char* name;
  const char* state;
  std::vector<std::string> lines;
};

// The order of the entries is fixed and the state changes only texts, ids and the enabled flag.
// "running" picks start or stop, the load submenu needs at least one model, and unload needs a
// loaded model. In the "Q loaded" case the runtime is stopped, yet both load and unload are
// enabled.
TEST(TrayMenu, EntriesFollowTheState) {
  // A missing label falls back to the built-in text, but a label that is present is used even when
  // empty. A model is disabled when its name or its id equals loadedModel: with "Q" loaded, q-id
  // matches by name, Q matches by id, and x stays enabled.
  const std::vector<LayoutCase> cases = {
      {"built-in texts",
       R"({"running":false,"labels":{}})",
       {"tray-status=Runtime остановлен [off]", "tray-loaded=Модель не загружена [off]", "---",
        "tray:start=Запустить runtime", "<Загрузить модель> [off]",
        "tray:unload=Выгрузить модель [off]", "---", "show=Показать Zendrik Desktop", "---",
        "quit=Выйти"}},
      {"an empty label stays empty",
       R"({"running":false,"labels":{"start":""}})",
       {"tray-status=Runtime остановлен [off]", "tray-loaded=Модель не загружена [off]", "---",
        "tray:start=", "<Загрузить модель> [off]", "tray:unload=Выгрузить модель [off]", "---",
        "show=Показать Zendrik Desktop", "---", "quit=Выйти"}},
      {"running, no model",
       R"({"running":true,"labels":{},"models":[{"id":"m1","name":"M1"}]})",
       {"tray-status=Runtime работает [off]", "tray-loaded=Модель не загружена [off]", "---",
        "tray:stop=Остановить runtime", "<Загрузить модель>", "  tray:load:m1=M1",
        "tray:unload=Выгрузить модель [off]", "---", "show=Показать Zendrik Desktop", "---",
        "quit=Выйти"}},
      {"Q loaded: one model matches by name, one by id",
       R"({"running":false,"loadedModel":"Q","labels":{},
           "models":[{"id":"q-id","name":"Q"},{"id":"Q","name":"Other"},{"id":"x","name":"X"}]})",
       {"tray-status=Runtime остановлен [off]", "tray-loaded=Модель: Q [off]", "---",
        "tray:start=Запустить runtime", "<Загрузить модель>", "  tray:load:q-id=Q [off]",
        "  tray:load:Q=Other [off]", "  tray:load:x=X", "tray:unload=Выгрузить модель", "---",
        "show=Показать Zendrik Desktop", "---", "quit=Выйти"}},
      {"empty models",
       R"({"running":true,"labels":{},"models":[]})",
       {"tray-status=Runtime работает [off]", "tray-loaded=Модель не загружена [off]", "---",
        "tray:stop=Остановить runtime", "<Загрузить модель> [off]",
        "tray:unload=Выгрузить модель [off]", "---", "show=Показать Zendrik Desktop", "---",
        "quit=Выйти"}},
      {"translated labels, colon ids",
       R"({"running":true,"loadedModel":"qwen2_5","labels":{"running":"Running","model":"Model",
           "stop":"Stop","load":"Load","unload":"Unload","show":"Show","quit":"Quit"},
           "models":[{"id":"a:b","name":"qwen2_5"}]})",
       {"tray-status=Running [off]", "tray-loaded=Model: qwen2_5 [off]", "---", "tray:stop=Stop",
        "<Load>", "  tray:load:a:b=qwen2_5 [off]", "tray:unload=Unload", "---", "show=Show", "---",
        "quit=Quit"}},
  };
  for (const auto& c : cases) EXPECT_EQ(render(tray_menu(state_of(c.state))), c.lines) << c.name;
  // The starter menu takes no state and offers only the two entries that do not depend on the
  // runtime.
  EXPECT_EQ(render(starter_tray_menu()),
            (std::vector<std::string>{"show=Показать Zendrik Desktop", "quit=Выйти"}));
}

// GTK can read a single underscore in a menu label as a mnemonic mark, so each one is doubled: the
// three in "__a_" become six. tray_menu itself keeps "qwen2_5" as it is, so the doubling belongs
// to the step that hands the text to GTK.
TEST(TrayMenu, UnderscoresAreShownLiterally) {
  EXPECT_EQ(literal_menu_label("qwen2_5"), "qwen2__5");
  EXPECT_EQ(literal_menu_label("__a_"), "____a__");
  EXPECT_EQ(literal_menu_label("Модель"), "Модель");
}

TEST(TrayMenu, StateReaderAcceptsAndRefuses) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: accepted
  };
  // "models" may be left out but may not be null, whereas "loadedModel" accepts null. Unknown
  // fields such as "other" are ignored. Errors name the path down to the bad value, for example
  // "field `models`: item 0: field `name`".
  const Case cases[] = {
      {R"({"running":true,"labels":{},"loadedModel":null,"other":1})", nullptr},
      {R"([true,"m",[["id","name"]],{"quit":"Q"}])", nullptr},
      {R"({"running":true,"labels":{},"models":null})",
       "field `models`: expected an array, found null"},
      {R"({"labels":{}})", "field `running`: missing field"},
      {R"({"running":true})", "field `labels`: missing field"},
      {R"({"running":true,"labels":{"quit":1}})", "field `labels`: key `quit`: expected a string"},
      {R"({"running":true,"labels":{},"models":[{"id":"x"}]})",
       "field `models`: item 0: field `name`: missing field"},
      {R"({"running":"yes","labels":{}})", "field `running`: expected a boolean, found a string"},
      {R"([true,null,[]])", "expected an array of 4 fields, found 3 items"},
  };
  for (const auto& c : cases) {
    const auto state = JsonType<TrayState>::read(boost::json::parse(c.json));
    if (!c.error) {
      EXPECT_TRUE(state) << c.json << ": " << state.error();
    } else {
      ASSERT_FALSE(state) << c.json;
      // Only the beginning is compared, so a row may leave out the tail of a longer message.
      EXPECT_TRUE(state.error().starts_with(c.error)) << c.json << ": " << state.error();
    }
  }
  // Accepting the array form is not enough: its fields have no names, so this checks that each
  // position lands in the right one, in the order running, loadedModel, models, labels.
  const auto array_form = state_of(R"([true,"m",[["id","name"]],{"quit":"Q"}])");
  EXPECT_EQ(array_form.loaded_model, "m");
  ASSERT_EQ(array_form.models.size(), 1u);
  EXPECT_EQ(array_form.models[0].id, "id");
  EXPECT_EQ(array_form.labels.at("quit"), "Q");
}

TEST(TrayMenu, ChoicesFromItemIds) {
  using K = TrayChoice::Kind;
  // The model is everything after "load:", so ids that contain colons survive. "tray:load:" gives
  // an empty model, which is not the same as no model. A repeated "tray:" prefix is dropped, and
  // ids are case-sensitive, so "Show" falls to the default choice like the status lines do.
  const std::pair<const char*, TrayChoice> cases[] = {
      {"show", {K::Show, {}, {}}},
      {"quit", {K::Quit, {}, {}}},
      {"tray:start", {K::Action, "start", std::nullopt}},
      {"tray:load:a:b", {K::Action, "load", "a:b"}},
      {"tray:tray:stop", {K::Action, "stop", std::nullopt}},
      {"tray:load:", {K::Action, "load", ""}},
      {"tray-status", {}},
      {"tray-loaded", {}},
      {"tray", {}},
      {"Show", {}},
  };
  for (const auto& [id, choice] : cases) EXPECT_EQ(tray_choice(id), choice) << id;
}

TEST(TrayMenu, ChosenItemsEmitOrExit) {
  StateRegistry states;
  std::vector<std::string> events;
  // Records each emitted event as its name, a space and the serialized payload, so one comparison
  // covers names, contents and order.
  HeadlessApp app(states, [&](std::string_view name, const boost::json::value& payload) {
    events.push_back(std::string(name) + " " + boost::json::serialize(payload));
  });
  handle_tray_item(app, "tray:load:a:b");
  handle_tray_item(app, "tray:start");
  // A status line maps to the default choice and emits nothing, which leaves two events from three
  // calls.
  handle_tray_item(app, "tray-status");
  EXPECT_EQ(events, (std::vector<std::string>{R"(tray-action {"action":"load","model":"a:b"})",
                                              R"(tray-action {"action":"start","model":null})"}));
  // -1 means that no exit has been requested. Choosing quit turns it into exit code 0 and emits no
  // event.
  EXPECT_EQ(app.exit_requested(), -1);
  handle_tray_item(app, "quit");
  EXPECT_EQ(app.exit_requested(), 0);
  EXPECT_EQ(events.size(), 2u);
}

// A tray host that records what the commands ask of it.
struct RecordingHost : TrayHost {
  // Stands for the icon: create sets it, remove clears it, and exists reports it to the code under
  // test.
  bool shown = false;
  int created = 0;
  int removed = 0;
  std::vector<std::vector<TrayEntry>> menus;
  // While set, create and set_menu return this text and change nothing. remove has no way to
  // report a failure and ignores it.
  std::optional<std::string> fail_with;

  // Counts every successful call, even with an icon already shown, so a caller that forgets to ask
  // exists first is caught by the count.
  std::expected<void, std::string> create() override {
    if (fail_with) return std::unexpected(*fail_with);
    ++created;
    shown = true;
    return {};
  }
  bool exists() const override { return shown; }
  // Keeps a copy of each menu and does not check for an icon; leaving the menu alone without one
  // is up to the command.
  std::expected<void, std::string> set_menu(const std::vector<TrayEntry>& entries) override {
    if (fail_with) return std::unexpected(*fail_with);
    menus.push_back(entries);
    return {};
  }
  void remove() override {
    ++removed;
    shown = false;
  }
};

class TrayCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host is handed over as a plain pointer that outlives this call, so TearDown must
    // withdraw it before host_ is destroyed with the fixture.
    set_tray_host(&host_);
    states_.manage(std::make_shared<DesktopState>());
    auto table = build_command_table(builtin_catalogue_text(), register_settings_commands);
    ASSERT_TRUE(table) << table.error();
    table_ = std::move(*table);
  }
  void TearDown() override { set_tray_host(nullptr); }

  // Takes the full dispatch path, so argument decoding and its error texts are tested together
  // with the command.
  Answer call(std::string_view name, std::string_view args) {
    return test::dispatch_once(*table_, app_, name, args);
  }
  // Valid only after SetUp has put a DesktopState into the registry. It is the same object the
  // commands work on, so tests can inspect or poison it.
  DesktopState& state() { return *states_.get<DesktopState>(); }

  RecordingHost host_;
  StateRegistry states_;
  // Built from states_, which must therefore stay declared above it.
  HeadlessApp app_{states_};
  std::unique_ptr<CommandTable> table_;
};

TEST_F(TrayCommands, UpdateReplacesTheMenuOnlyWhileTheIconExists) {
  const auto update = R"({"state":{"running":true,"labels":{}}})";
  // Without an icon the update still succeeds with null, so the interface can send its state
  // without knowing whether the tray is on.
  Answer a = call("tray_update", update);
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  EXPECT_TRUE(host_.menus.empty()) << "no icon: nothing to update";

  ASSERT_TRUE(setup_tray());
  ASSERT_TRUE(setup_tray());
  EXPECT_EQ(host_.created, 1) << "a second setup_tray makes no second icon";
  EXPECT_TRUE(call("tray_update", update).ok);
  ASSERT_EQ(host_.menus.size(), 1u);
  // The host must receive exactly the entries tray_menu builds for the same state, with nothing
  // added by the command.
  EXPECT_EQ(host_.menus[0], tray_menu(state_of(R"({"running":true,"labels":{}})")));

  host_.fail_with = "menu refused";
  a = call("tray_update", update);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "menu refused");

  // fail_with is still set, yet the answer is the argument error: decoding fails before the host
  // is reached.
  a = call("tray_update", R"({"state":{"running":true,"labels":{},"models":null}})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value,
            "invalid args `state` for command `tray_update`: field `models`: expected an "
            "array, found null");
}

TEST_F(TrayCommands, MenuBarSwitchesTheIcon) {
  ASSERT_TRUE(setup_tray());  // as the setup hook does at start
  // The answer is the new value of the flag, not null. Switching off removes the icon and stores
  // false in the shared state.
  Answer a = call("desktop_menu_bar_set", R"({"enabled":false})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, false);
  EXPECT_EQ(host_.removed, 1);
  EXPECT_FALSE(*state().menu_bar.with([](bool& b) { return b; }));

  // A repeated "off" gives the same answer but does not call remove again, because the command
  // acts only when an icon exists.
  EXPECT_EQ(call("desktop_menu_bar_set", R"({"enabled":false})").value, false);
  EXPECT_EQ(host_.removed, 1) << "no icon: nothing removed";
  EXPECT_TRUE(call("tray_update", R"({"state":{"running":true,"labels":{}}})").ok);
  EXPECT_TRUE(host_.menus.empty());

  // The first round creates an icon and the second finds it in place. Together with the one from
  // setup_tray that makes two.
  for (int i = 0; i < 2; ++i) {
    a = call("desktop_menu_bar_set", R"({"enabled":true})");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, true);
  }
  EXPECT_EQ(host_.created, 2) << "one fresh icon, then nothing";
}

TEST_F(TrayCommands, MenuBarFailuresAreReported) {
  // No icon exists yet, so enabling has to call create, which fails with this text.
  host_.fail_with = "no icon for you";
  Answer a = call("desktop_menu_bar_set", R"({"enabled":true})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "no icon for you");
  EXPECT_TRUE(*state().menu_bar.with([](bool& b) { return b; })) << "the flag stays true";

  // The host works again from here on, so the next error can come only from the lock.
  host_.fail_with.reset();
  // Throwing inside the callback poisons the flag's lock for the rest of the test.
  EXPECT_THROW((void)state().menu_bar.with([](bool&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  a = call("desktop_menu_bar_set", R"({"enabled":true})");
  EXPECT_EQ(a.value, "poisoned lock: another task failed inside");
  // A zero count shows that the lock is taken before the host is asked, so a failed lock cannot
  // leave an icon behind.
  EXPECT_EQ(host_.created, 0) << "nothing changes behind a poisoned lock";
  // Reading the settings needs the same lock, so it reports the poisoning too instead of returning
  // a value.
  EXPECT_EQ(call("desktop_settings_get", "{}").value, "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace zendrik::desktop
