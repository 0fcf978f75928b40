// The mode rules against a fake window: sizes, the order GTK needs, the
// delayed on-screen check, the full-screen wait and its generation guard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "window/fake_window.h"
#include "window/window_modes.h"

namespace zendrik::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

bool logged(const FakeWindow& w, const std::string& entry) {
  return std::find(w.log.begin(), w.log.end(), entry) != w.log.end();
}

// Whether the on-screen check moved the window.
bool moved(const FakeWindow& w) {
  return std::any_of(w.log.begin(), w.log.end(),
                     [](const std::string& e) { return e.starts_with("physical position"); });
}

TEST(WindowModes, OnlyExactWorkspaceAndSetupAreSpecial) {
  struct Case {
    std::string mode;
    std::string size;
  };
  for (const auto& c : std::vector<Case>{{"Workspace", "size 500x620"},
                                         {"WORKSPACE", "size 500x620"},
                                         {" workspace", "size 500x620"},
                                         {"", "size 500x620"},
                                         {"signin", "size 500x620"},
                                         {"setup", "size 1040x680"}}) {
    FakeWindow w;
    FakeHost host(w);
    auto modes = std::make_shared<window::WindowModeState>();
    ASSERT_TRUE(set_window_mode(modes, host, w, c.mode)) << c.mode;
    EXPECT_TRUE(logged(w, c.size)) << "mode '" << c.mode << "'";
    EXPECT_FALSE(w.resizable) << c.mode;
  }
}

TEST(WindowModes, FixedSizeRunsInTheOrderGtkNeeds) {
  FakeWindow w;
  w.maximized = true;
  FakeHost host(w);
  ASSERT_TRUE(size_window_for_auth(host, w, 500, 620));
  EXPECT_THAT(w.log, ElementsAre("unmaximize", "resizable", "min 500x620", "size 500x620", "fixed",
                                 "unmaximizable", "position 710x230"));
}

TEST(WindowModes, WorkspaceGrowsAndCentresOnlyNarrowWindows) {
  struct Case {
    double scale, w, h;
    std::optional<std::string> size;
    bool centred;
  };
  for (const auto& c : std::vector<Case>{{1, 1400, 900, std::nullopt, false},
                                         {1, 1000, 900, "size 1280x900", true},
                                         {1, 1200, 700, "size 1280x820", false},
                                         {2, 1000, 900, "size 1280x900", true},
                                         {2, 1400, 900, std::nullopt, false}}) {
    FakeWindow w;
    w.scale = c.scale;
    w.monitor->scale_factor = c.scale;
    w.content_w = c.w;
    w.content_h = c.h;
    FakeHost host(w);
    auto modes = std::make_shared<window::WindowModeState>();
    ASSERT_TRUE(set_window_mode(modes, host, w, "workspace"));
    const auto sized =
        std::find_if(w.log.begin(), w.log.end(), [](auto& e) { return e.rfind("size ", 0) == 0; });
    if (c.size) {
      ASSERT_NE(sized, w.log.end()) << c.w << "x" << c.h;
      EXPECT_EQ(*sized, *c.size);
    } else {
      EXPECT_EQ(sized, w.log.end()) << c.w << "x" << c.h;
    }
    // Centred on the whole 1920x1080 monitor (physical / scale).
    const double mw = 1920 / c.scale, mh = 1080 / c.scale;
    const std::string centre = "position " + FakeWindow::size_text(std::max((mw - 1280) / 2, 0.0),
                                                                   std::max((mh - c.h) / 2, 0.0));
    EXPECT_EQ(logged(w, centre), c.centred) << c.scale << " " << c.w << "x" << c.h;
    EXPECT_TRUE(w.resizable);
    EXPECT_TRUE(logged(w, "min 980x640"));
    EXPECT_EQ(host.pending(), c.centred ? 2u : 1u) << "on-screen checks";
  }
}

TEST(WindowModes, MaximisedWorkspaceKeepsItsStateAndSize) {
  FakeWindow w;
  w.maximized = true;
  FakeHost host(w);
  auto modes = std::make_shared<window::WindowModeState>();
  ASSERT_TRUE(set_window_mode(modes, host, w, "workspace"));
  EXPECT_TRUE(w.maximized);
  EXPECT_THAT(w.log, ElementsAre("resizable", "maximizable", "min 980x640"));
}

TEST(WindowModes, ForcedCheckRecentresInTheWorkAreaAfter180ms) {
  FakeWindow w;
  w.content_w = 1000;
  w.content_h = 900;
  FakeHost host(w);
  auto modes = std::make_shared<window::WindowModeState>();
  ASSERT_TRUE(set_window_mode(modes, host, w, "workspace"));
  host.advance(179ms);
  EXPECT_FALSE(logged(w, "physical position 320x110"));
  host.advance(1ms);
  // Work area (0, 40, 1920, 1040): x = (1920 - 1280) / 2, y = 40 + (1040 - 900) / 2.
  EXPECT_TRUE(logged(w, "physical position 320x110"));
}

TEST(WindowModes, ForcedCheckWaitsForALateResizeBeforeRecentring) {
  FakeWindow w;
  w.content_w = 1000;
  w.content_h = 900;
  FakeHost host(w);
  auto modes = std::make_shared<window::WindowModeState>();
  ASSERT_TRUE(set_window_mode(modes, host, w, "workspace"));
  // A busy window manager has not applied 1280x900 yet.
  w.content_w = 1000;
  host.advance(360ms);
  EXPECT_FALSE(moved(w));
  w.content_w = 1280;
  host.advance(180ms);
  EXPECT_TRUE(logged(w, "physical position 320x110"));
  // One that never applies it is centred as it is, after ten checks.
  FakeWindow stuck;
  stuck.content_w = 1000;
  stuck.content_h = 900;
  FakeHost stuck_host(stuck);
  ASSERT_TRUE(set_window_mode(modes, stuck_host, stuck, "workspace"));
  stuck.content_w = 1000;
  stuck.content_h = 900;
  stuck_host.advance(10 * 180ms - 1ms);
  EXPECT_FALSE(moved(stuck));
  stuck_host.advance(1ms);
  // x = (1920 - 1000) / 2, y = 40 + (1040 - 900) / 2.
  EXPECT_TRUE(logged(stuck, "physical position 460x110"));
}

TEST(WindowModes, OnScreenTargets) {
  const WorkArea area{0, 40, 1920, 1040};
  struct Case {
    PhysicalPosition at;
    PhysicalSize size;
    bool force;
    std::optional<std::pair<int, int>> moved_to;
  };
  for (const auto& c : std::vector<Case>{
           {{1920 - 800, 40}, {800, 600}, false, std::nullopt},             // exactly on the edge
           {{1920 - 800 + 1, 40}, {800, 600}, false, std::pair{560, 260}},  // one pixel past
           {{0, 39}, {800, 600}, false, std::pair{560, 260}},               // above the area
           {{100, 100}, {800, 600}, true, std::pair{560, 260}},             // forced
           {{100, 100}, {2500, 1200}, false, std::pair{0, 40}},             // larger: top-left
       }) {
    const auto target = on_screen_target(area, c.at, c.size, c.force);
    ASSERT_EQ(target.has_value(), c.moved_to.has_value()) << c.at.x << "," << c.at.y;
    if (target) {
      EXPECT_EQ(std::pair(target->x, target->y), *c.moved_to);
    }
  }
}

TEST(WindowModes, SigninFromFullScreenWaitsThenFixesAndCentres) {
  FakeWindow w;
  w.fullscreen = true;
  w.content_w = 1920;
  w.content_h = 1080;
  FakeHost host(w);
  auto modes = std::make_shared<window::WindowModeState>();
  ASSERT_TRUE(set_window_mode(modes, host, w, "signin"));
  EXPECT_TRUE(logged(w, "leave_fullscreen"));
  EXPECT_FALSE(logged(w, "size 500x620")) << "the command answers before the resize";
  host.advance(200ms);
  w.fullscreen = false;  // the window manager has let go
  host.advance(50ms + 349ms);
  EXPECT_FALSE(logged(w, "size 500x620"));
  host.advance(1ms);
  EXPECT_TRUE(logged(w, "size 500x620"));
  EXPECT_TRUE(logged(w, "position 710x230"));
  EXPECT_FALSE(w.resizable);
}

TEST(WindowModes, FullScreenWaitGivesUpAfterSixtyPolls) {
  FakeWindow w;
  w.fullscreen = true;
  FakeHost host(w);
  auto modes = std::make_shared<window::WindowModeState>();
  ASSERT_TRUE(set_window_mode(modes, host, w, "signin"));
  host.advance(60 * 50ms + 349ms);
  EXPECT_FALSE(logged(w, "size 500x620"));
  host.advance(1ms);
  EXPECT_TRUE(logged(w, "size 500x620"));
}

TEST(WindowModes, LaterModeCancelsAPendingFullScreenWait) {
  FakeWindow w;
  w.fullscreen = true;
  FakeHost host(w);
  auto modes = std::make_shared<window::WindowModeState>();
  ASSERT_TRUE(set_window_mode(modes, host, w, "signin"));
  w.fullscreen = false;
  ASSERT_TRUE(set_window_mode(modes, host, w, "workspace"));
  host.advance(5s);
  EXPECT_FALSE(logged(w, "size 500x620"));
  EXPECT_TRUE(w.resizable);
  EXPECT_GE(w.content_w, 1280);
  EXPECT_GE(w.content_h, 820);
}

TEST(WindowModes, HiddenWindowIsShownAndFocusedEvenWhenTheModeFails) {
  FakeWindow w;
  w.visible = false;
  w.fail = "outer_size";
  FakeHost host(w);
  auto modes = std::make_shared<window::WindowModeState>();
  const auto outcome = set_window_mode(modes, host, w, "workspace");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "outer_size failed");
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focused);
}

TEST(WindowModes, NoMonitorFallsBackToTheShellsCentring) {
  FakeWindow w;
  w.monitor = std::nullopt;
  FakeHost host(w);
  auto modes = std::make_shared<window::WindowModeState>();
  ASSERT_TRUE(set_window_mode(modes, host, w, "signin"));
  EXPECT_TRUE(logged(w, "center"));
  host.advance(1s);  // the on-screen check finds no monitor and does nothing
  EXPECT_FALSE(
      std::any_of(w.log.begin(), w.log.end(), [](auto& e) { return e.rfind("physical", 0) == 0; }));
}

TEST(QuickAccess, HidesOnlyAVisibleFocusedWindow) {
  struct Case {
    bool visible, focused;
    std::string fail;
    bool hidden;
  };
  for (const auto& c : std::vector<Case>{{true, true, "", true},
                                         {true, false, "", false},
                                         {false, false, "", false},
                                         {true, true, "is_focused", false}}) {
    FakeWindow w;
    w.visible = c.visible;
    w.focused = c.focused;
    w.fail = c.fail;
    FakeHost host(w);
    toggle_quick_access_window(host);
    if (c.hidden) {
      EXPECT_THAT(w.log, ElementsAre("hide"));
    } else {
      EXPECT_THAT(w.log, ElementsAre("unminimize", "show", "focus"));
    }
  }
}

}  // namespace
}  // namespace zendrik::test
