// The global-shortcut plug-in on a real display. Run under Xvfb (keys
// pressed with xdotool) or under a headless weston (SHORTCUT_TEST_WAYLAND=1),
// where every registration must fail.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/desktop_state.h"
#include "desktop/shortcut_commands.h"
#include "platform/process.h"
#include "shell/gtk_shortcuts.h"
#include "support/scoped_env.h"
#include "support/test_time.h"

// Last: Xlib's macros (None, Bool, Status) trip other headers.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace zendrik::desktop {
namespace {

using namespace std::chrono_literals;

bool under_wayland() {
  const char* flag = std::getenv("SHORTCUT_TEST_WAYLAND");
  return flag != nullptr && std::string_view(flag) == "1";
}

// Runs xdotool with the arguments and waits for it.
void xdotool(std::initializer_list<std::string_view> args) {
  platform::Command command("xdotool");
  command.args(args).set_stdin(platform::Stdio::null);
  auto ran = platform::output(command);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->status.success()) << ran->stderr_text;
}

// Turns the main loop until `done` or the limit. The X server delivers
// key events in order, so a press that must not fire is followed by one
// that must, and the wait is for that one.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  return test::eventually(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return done();
      },
      limit);
}

struct Counter {
  int pressed = 0;
  int released = 0;
  ShortcutHandler handler() {
    return [this](KeyState state) { ++(state == KeyState::Pressed ? pressed : released); };
  }
};

// One plug-in for the whole test process, kept like the shell keeps its own:
// it watches the root window from its first registration on.
ShortcutPlugin& process_plugin() {
  static ShortcutPlugin* plugin = shell::make_gtk_shortcut_plugin().release();
  return *plugin;
}

class ShortcutDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void TearDown() override { (void)plugin_.unregister_all(); }

  ShortcutPlugin& plugin_ = process_plugin();
};

TEST_F(ShortcutDisplay, EachPressFiresOnceWhateverTheLockKeys) {
  if (under_wayland()) GTEST_SKIP() << "X11 only";
  Counter quick;
  ASSERT_TRUE(plugin_.register_shortcut("CommandOrControl+Shift+K", quick.handler()));
  xdotool({"key", "ctrl+shift+k"});
  ASSERT_TRUE(pump_until([&] { return quick.released == 1; }));
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    xdotool({"key", lock});
    xdotool({"key", "ctrl+shift+k"});
    xdotool({"key", lock});
  }
  ASSERT_TRUE(pump_until([&] { return quick.released == 3; }));
  // Another combination of the same key is not ours.
  xdotool({"key", "ctrl+k"});
  xdotool({"key", "ctrl+shift+k"});
  ASSERT_TRUE(pump_until([&] { return quick.released == 4; }));
  EXPECT_EQ(quick.pressed, 4);
}

TEST_F(ShortcutDisplay, AHeldKeyIsOnePress) {
  if (under_wayland()) GTEST_SKIP() << "X11 only";
  Counter quick;
  ASSERT_TRUE(plugin_.register_shortcut("Alt+F7", quick.handler()));
  xdotool({"keydown", "alt+F7"});
  // Longer than the server's auto-repeat delay (660 ms by default).
  pump_until([] { return false; }, 1500ms);
  xdotool({"keyup", "F7"});
  xdotool({"keyup", "alt"});
  // A second press, after the held key's repeats.
  xdotool({"key", "alt+F7"});
  ASSERT_TRUE(pump_until([&] { return quick.released == 2; }));
  EXPECT_EQ(quick.pressed, 2);
}

TEST_F(ShortcutDisplay, APressRightAfterAReleaseIsANewPress) {
  if (under_wayland()) GTEST_SKIP() << "X11 only";
  Counter quick;
  ASSERT_TRUE(plugin_.register_shortcut("Control+Shift+M", quick.handler()));
  xdotool({"keydown", "ctrl+shift+m"});
  // Once the press is seen the keyboard is ungrabbed, and the release goes
  // to whatever has the focus. Release and press again at once, well within
  // one keyboard poll: the second press must not pass for a repeat.
  ASSERT_TRUE(pump_until([&] { return quick.pressed == 1; }));
  xdotool({"keyup", "m", "keydown", "m", "keyup", "m", "keyup", "ctrl+shift"});
  ASSERT_TRUE(pump_until([&] { return quick.released == 2; }))
      << quick.pressed << " presses, " << quick.released << " releases";
  EXPECT_EQ(quick.pressed, 2);
}

TEST_F(ShortcutDisplay, TakenCombinationsFail) {
  if (under_wayland()) GTEST_SKIP() << "X11 only";
  Counter counter;
  ASSERT_TRUE(plugin_.register_shortcut("Control+Shift+L", counter.handler()));
  auto again = plugin_.register_shortcut("shift+ctrl+l", counter.handler());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "Сочетание клавиш «shift+ctrl+l» уже зарегистрировано как «Control+Shift+L»");

  // Another X client grabs Control+Alt+J first.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XStringToKeysym("j")), ControlMask | Mod1Mask,
           DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  auto taken = plugin_.register_shortcut("Control+Alt+J", counter.handler());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Сочетание клавиш «Control+Alt+J» уже занято другой программой");
  XCloseDisplay(other);
  // Once the other client is gone the combination is free.
  EXPECT_TRUE(plugin_.register_shortcut("Control+Alt+J", counter.handler()));

  auto unknown = plugin_.register_shortcut("Control+Nope", counter.handler());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            "Не удалось разобрать сочетание клавиш «Control+Nope»: неизвестная клавиша «nope»");
}

TEST_F(ShortcutDisplay, UnregisteredKeysFireNothing) {
  if (under_wayland()) GTEST_SKIP() << "X11 only";
  Counter counter;
  ASSERT_TRUE(plugin_.register_shortcut("Super+F8", counter.handler()));
  ASSERT_TRUE(plugin_.unregister_all());
  Counter after;
  ASSERT_TRUE(plugin_.register_shortcut("Control+Shift+F9", after.handler()));
  xdotool({"key", "super+F8"});
  xdotool({"key", "ctrl+shift+F9"});
  ASSERT_TRUE(pump_until([&] { return after.released == 1; }));
  EXPECT_EQ(counter.pressed, 0);
  // And the combination can be registered again.
  EXPECT_TRUE(plugin_.register_shortcut("Super+F8", counter.handler()));
}

// desktop_shortcuts_set's own logic on the real plug-in: equal values once,
// a bad voice value leaves quick access working.
TEST_F(ShortcutDisplay, CommandOnTheRealPlugin) {
  if (under_wayland()) GTEST_SKIP() << "X11 only";
  DesktopState state;
  int quick = 0, voice = 0;
  const ShortcutActions actions{[&] { ++quick; }, [&] { ++voice; }};
  // Equal after normalisation: registered once, as quick access.
  ASSERT_EQ(set_shortcuts(&plugin_, state, {"Ctrl+Shift+M", "Control + Shift + M"}, actions), true);
  xdotool({"key", "ctrl+shift+m"});
  ASSERT_TRUE(pump_until([&] { return quick == 1; }));
  // Another spelling of the same keys is a second registration, which fails.
  const auto twice = set_shortcuts(&plugin_, state, {"Ctrl+Shift+M", "CmdOrCtrl+Shift+M"}, actions);
  ASSERT_FALSE(twice);
  EXPECT_EQ(
      twice.error(),
      "Сочетание клавиш «CommandOrControl+Shift+M» уже зарегистрировано как «Control+Shift+M»");

  const auto bad = set_shortcuts(&plugin_, state, {"Ctrl+Shift+M", "Ctrl+Shift+Nope"}, actions);
  ASSERT_FALSE(bad);
  xdotool({"key", "ctrl+shift+m"});
  ASSERT_TRUE(pump_until([&] { return quick == 2; }));
  EXPECT_EQ(voice, 0);

  ASSERT_EQ(set_shortcuts(&plugin_, state, {"none", "Alt+Shift+V"}, actions), true);
  xdotool({"key", "ctrl+shift+m"});
  xdotool({"key", "alt+shift+v"});
  ASSERT_TRUE(pump_until([&] { return voice == 1; }));
  EXPECT_EQ(quick, 2);
}

// Under Wayland (a Wayland display, or an X display inside a Wayland
// session) nothing is registered, and "none" still succeeds.
TEST_F(ShortcutDisplay, WaylandRefusesEveryRegistration) {
  std::optional<test::ScopedEnv> session;
  if (!under_wayland()) {
    ASSERT_TRUE(GDK_IS_X11_DISPLAY(gdk_display_get_default()));
    session.emplace("WAYLAND_DISPLAY", "wayland-0");  // XWayland as GDK sees it
  } else {
    ASSERT_FALSE(GDK_IS_X11_DISPLAY(gdk_display_get_default()));
  }
  Counter counter;
  const auto refused = plugin_.register_shortcut("Control+Shift+K", counter.handler());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Глобальные сочетания клавиш недоступны в сеансе Wayland");

  DesktopState state;
  const ShortcutActions actions{[] {}, [] {}};
  const auto answer = set_shortcuts(&plugin_, state, {"Control+Shift+K", std::nullopt}, actions);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Глобальные сочетания клавиш недоступны в сеансе Wayland");
  EXPECT_EQ(set_shortcuts(&plugin_, state, {"none", "None"}, actions), true);
}

}  // namespace
}  // namespace zendrik::desktop
