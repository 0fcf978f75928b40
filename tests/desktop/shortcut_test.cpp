// Global shortcuts without a display: the interface's spellings, the
// plug-in's grammar, and desktop_shortcuts_set against a fake plug-in.
#include <gtest/gtest.h>

#include "desktop/shortcut_accelerator.h"
#include "desktop/shortcut_commands.h"
#include "desktop/shortcut_normalize.h"
#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/startup.h"

namespace zendrik::desktop {
namespace {

// An absent result means "no shortcut". Absent input, blank text and "none" in any letter case all
// end there. " NoNe " is trimmed before the comparison, while "none+K" is more than the bare word
// and passes through unchanged.
TEST(NormalizeShortcut, SpellingsOfTheInterface) {
  struct Case {
    std::optional<std::string_view> in;
    std::optional<std::string> out;
  };
  // Normalising only rewrites text and does not check that the result is a valid accelerator. The
  // second row's "CommandShiftSpace" is exactly what the parser refuses as an unknown key in the
  // test below.
  const Case cases[] = {
      {"CommandOrControl+Shift+Space", "CommandOrControl+Shift+Space"},
      {"\u2318\u21E7Space", "CommandShiftSpace"},  // the symbols insert no "+"
      {"Cmd + Shift + K", "Command+Shift+K"},
      {"CmdOrCtrl+Option+V", "CommandOrControl+Alt+V"},
      {"\u2303\u2325K", "ControlAltK"},
      {"Ctrl+\tK", "Control+\tK"},  // only spaces are removed inside
      {"cmd+k", "cmd+k"},           // the replacements are case-sensitive
      {"  Alt+F4\n", "Alt+F4"},
      {" NoNe ", std::nullopt},
      {"none+K", "none+K"},
      {"", std::nullopt},
      {"\u00A0\u3000", std::nullopt},  // Unicode white space only
      {std::nullopt, std::nullopt},
  };
  // The absent input has no text to print, so the message names it instead of dereferencing an
  // empty optional.
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_shortcut(c.in), c.out) << (c.in ? *c.in : "(absent)");
  }
}

// Parsing yields a set of modifier bits plus one keysym name. Each part is matched without regard
// to case, so "control+shift+space" and "CommandOrControl+Shift+Space" give the same pair.
TEST(ParseAccelerator, GrammarAndEqualSpellings) {
  struct Case {
    std::string_view text;
    unsigned modifiers;
    std::string_view keysym;
  };
  // Several names fold into one value: Command, Meta and Super all set kModSuper, CommandOrControl
  // sets kModControl, and both Enter and Return give "Return". "F1" shows that a key without
  // modifiers is accepted.
  const Case accepted[] = {
      {"CommandOrControl+Shift+Space", kModControl | kModShift, "space"},
      {"control+shift+space", kModControl | kModShift, "space"},
      {"Command+K", kModSuper, "k"},
      {"Meta+k", kModSuper, "k"},
      {"Super+Alt+7", kModSuper | kModAlt, "7"},
      {"Ctrl+F24", kModControl, "F24"},
      {"F1", 0, "F1"},
      {"Shift+Return", kModShift, "Return"},
      {"Alt+Enter", kModAlt, "Return"},
      {"Control+Esc", kModControl, "Escape"},
      {"Control+ArrowUp", kModControl, "Up"},
      {"Control+PageDown", kModControl, "Page_Down"},
      {"Alt+Backspace", kModAlt, "BackSpace"},
      {"Shift+Tab", kModShift, "Tab"},
      {"Shift+Delete", kModShift, "Delete"},
  };
  for (const auto& c : accepted) {
    const auto parsed = parse_accelerator(c.text);
    // The fatal assertion matters here, because the lines below dereference the result.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->keysym, c.keysym) << c.text;
  }
  // Whole results are compared, so neither letter case nor the order of the modifiers may leave a
  // trace: both sides are Control and Shift with "k".
  EXPECT_EQ(parse_accelerator("Ctrl+Shift+K"), parse_accelerator("shift+CONTROL+k"));

  // Every part before the last must be a modifier, which is why "K+Control" blames "k" and not
  // Control. An empty last part counts as a missing key, an empty middle part has its own message,
  // and function keys run from F1 to F24.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"", "пустой текст"},
      {"Control+", "нет основной клавиши"},
      {"Control++K", "пустая часть между знаками «+»"},
      {"Control+Shift", "нет основной клавиши после модификаторов"},
      {"K+Control", "«k» не является модификатором (Shift, Control, Alt, Super)"},
      {"CommandShiftSpace", "неизвестная клавиша «commandshiftspace»"},
      {"Control+F25", "неизвестная клавиша «f25»"},
      {"Control+F0", "неизвестная клавиша «f0»"},
      {"Hyper+K", "«hyper» не является модификатором (Shift, Control, Alt, Super)"},
  };
  for (const auto& [text, reason] : refused) {
    const auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed) << text;
    // The message quotes the accelerator as it was typed, but the reason names the offending part
    // in lower case: "Control+F25" is quoted whole and then "f25" is reported.
    EXPECT_EQ(parsed.error(), "Не удалось разобрать сочетание клавиш «" + std::string(text) +
                                  "»: " + std::string(reason));
  }
}

// Records registrations; parses like the real plug-in and refuses the
// accelerators listed in `busy`.
class FakePlugin : public ShortcutPlugin {
 public:
  // The count rises even when nothing is registered, so it shows how often clearing was asked for.
  // Both lists are emptied together to keep their indices matched.
  std::expected<void, std::string> unregister_all() override {
    ++clears;
    registered.clear();
    handlers.clear();
    return {};
  }
  // Both lists grow only on success, so handlers[i] always belongs to registered[i]. Duplicates
  // are not refused here; a test that finds a single entry therefore shows that set_shortcuts
  // dropped the second one itself.
  std::expected<void, std::string> register_shortcut(const std::string& text,
                                                     ShortcutHandler handler) override {
    auto parsed = parse_accelerator(text);
    if (!parsed) return std::unexpected(parsed.error());
    if (busy == text) return std::unexpected(std::string("busy"));
    registered.push_back(text);
    handlers.push_back(std::move(handler));
    return {};
  }
  int clears = 0;
  // Compared with the text as it arrives, after normalisation, so a test must give the normalised
  // spelling. The empty default blocks nothing, since empty text already fails to parse.
  std::string busy;
  std::vector<std::string> registered;
  std::vector<ShortcutHandler> handlers;
};

class SetShortcuts : public ::testing::Test {
 protected:
  // Goes through the real set_shortcuts, with actions that only count, so a test can call a stored
  // handler and see which action it reaches.
  std::expected<bool, std::string> set(std::optional<std::string> quick,
                                       std::optional<std::string> voice) {
    return set_shortcuts(&plugin_, state_, ShortcutsPayload{quick, voice},
                         {[this] { ++quick_presses_; }, [this] { ++voice_presses_; }});
  }
  // Returns a copy taken under the lock. value() throws if the record is poisoned, so this helper
  // suits only tests with a healthy record.
  std::vector<std::string> recorded() {
    return state_.shortcuts.with([](auto& list) { return list; }).value();
  }

  FakePlugin plugin_;
  DesktopState state_;
  int quick_presses_ = 0;
  int voice_presses_ = 0;
};

// Quick access is registered first, so handlers[0] is quick access and handlers[1] is voice. The
// record holds the normalised texts, not the ones passed in.
TEST_F(SetShortcuts, RegistersBothAndHandlersActOnPressOnly) {
  ASSERT_EQ(set("CmdOrCtrl+Shift+Space", "Ctrl+Alt+V"), true);
  EXPECT_EQ(plugin_.registered,
            (std::vector<std::string>{"CommandOrControl+Shift+Space", "Control+Alt+V"}));
  EXPECT_EQ(recorded(), plugin_.registered);
  plugin_.handlers[0](KeyState::Pressed);
  plugin_.handlers[0](KeyState::Released);
  plugin_.handlers[1](KeyState::Pressed);
  plugin_.handlers[1](KeyState::Released);
  plugin_.handlers[1](KeyState::Pressed);
  EXPECT_EQ(quick_presses_, 1);
  EXPECT_EQ(voice_presses_, 2);
}

// The two texts differ as typed and become equal only after normalising, so the comparison has to
// come after that step.
TEST_F(SetShortcuts, EqualValuesRegisterOnceAsQuickAccess) {
  ASSERT_EQ(set("Cmd+Shift+K", "Command+Shift+K"), true);
  EXPECT_EQ(plugin_.registered, std::vector<std::string>{"Command+Shift+K"});
  EXPECT_EQ(recorded(), plugin_.registered);
  plugin_.handlers[0](KeyState::Pressed);
  EXPECT_EQ(quick_presses_, 1);
  EXPECT_EQ(voice_presses_, 0);
}

// Each call clears the plug-in first, even when there is nothing to register, hence two clears.
// The second call also replaces the record with an empty list.
TEST_F(SetShortcuts, NoneAndAbsentClearEverything) {
  ASSERT_EQ(set("Control+K", std::nullopt), true);
  ASSERT_EQ(set(" none ", std::nullopt), true);
  EXPECT_EQ(plugin_.clears, 2);
  EXPECT_TRUE(plugin_.registered.empty());
  EXPECT_TRUE(recorded().empty());
}

// The record is written only after all registrations succeed. The second call clears Control+K and
// registers Control+J, then fails on the voice value, so the plug-in holds Control+J while the
// record still says Control+K.
TEST_F(SetShortcuts, FailuresKeepEarlierRegistrationsAndTheOldRecord) {
  ASSERT_EQ(set("Control+K", std::nullopt), true);
  // An unparsable voice value: quick access stays registered.
  auto answer = set("Control+J", "Control+Nope");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Не удалось разобрать сочетание клавиш «Control+Nope»: неизвестная клавиша «nope»");
  EXPECT_EQ(plugin_.registered, std::vector<std::string>{"Control+J"});
  EXPECT_EQ(recorded(), std::vector<std::string>{"Control+K"});
  // A failing quick access: the voice value is not tried.
  plugin_.busy = "Control+J";
  // Control+V would be accepted if it were tried, so the empty list below shows that the call
  // stopped at quick access, after the clearing.
  answer = set("Control+J", "Control+V");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "busy");
  EXPECT_TRUE(plugin_.registered.empty());
}

TEST_F(SetShortcuts, PoisonedRecordFailsAfterRegistering) {
  // An exception that leaves the callback poisons the lock: it still reaches the caller, and later
  // uses of the record get an error instead of running.
  EXPECT_THROW((void)state_.shortcuts.with([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  const auto answer = set("Control+K", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(plugin_.registered, std::vector<std::string>{"Control+K"});
}

// Clearing needs no plug-in, so a payload that normalises to nothing succeeds without one. Only a
// real shortcut brings out the missing display.
TEST(ShortcutCommand, WithoutAPluginOnlyNothingSucceeds) {
  set_shortcut_plugin(nullptr);
  StateRegistry states;
  states.manage(std::make_shared<DesktopState>());
  HeadlessApp app(states);
  auto table = build_command_table(builtin_catalogue_text(), register_shortcut_commands);
  ASSERT_TRUE(table) << table.error();
  struct Case {
    std::string_view args;
    bool ok;
    std::string_view value;
  };
  // The payload may be an object or an array in field order. An object may leave out either field,
  // as "{}" does, but an array must hold both, so "[null]" is refused.
  const Case cases[] = {
      {R"({"payload":{"quickAccessShortcut":"none","voiceShortcut":null}})", true, "true"},
      {R"({"payload":[null,""]})", true, "true"},
      {R"({"payload":{}})", true, "true"},
      {R"({"payload":{"quickAccessShortcut":"Control+K"}})", false,
       R"("Глобальные сочетания клавиш недоступны: нет графического дисплея")"},
      {R"({"payload":[null]})", false,
       R"("invalid args `payload` for command `desktop_shortcuts_set`: expected an array of 2 fields, found 1 items")"},
      {R"({"payload":{"voiceShortcut":5}})", false,
       R"("invalid args `payload` for command `desktop_shortcuts_set`: field `voiceShortcut`: expected a string, found an integer")"},
  };
  for (const auto& c : cases) {
    const Answer a = test::dispatch_once(**table, app, "desktop_shortcuts_set", c.args);
    EXPECT_EQ(a.ok, c.ok) << c.args;
    // The value is compared as JSON text, which is why the expected error strings carry their own
    // quotes.
    EXPECT_EQ(to_json(a.value), c.value) << c.args;
  }
}

}  // namespace
}  // namespace zendrik::desktop
