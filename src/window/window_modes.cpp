/*
 * Switches a window between a resizable workspace and fixed-size modes, and shows, hides or
 * recentres it. set_window_mode counts up the window's generation, applies the mode and reveals a
 * hidden window. Sizing happens at once, but leaving full screen and the final position check run
 * later through the host's timers. Those callbacks keep the label and look the window up again,
 * since it may have closed meanwhile. They hold the host by reference, so it must outlive them.
 */
#include "window/window_modes.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace zendrik::window {
namespace {

// A failed query counts as no.
bool yes(const Result<bool>& answer) {
  return answer && *answer;
}

// Halves truncated toward zero, and a negative offset taken as 0.
std::int64_t centred_offset(std::int64_t room, std::int64_t extent) {
  // Room 1919 and extent 1280 give 319; room 1280 and extent 1400 give 0, which keeps the near
  // edge visible.
  return std::max<std::int64_t>((room - extent) / 2, 0);
}

// The full-screen wait of a fixed mode: polls every 50 ms until the window
// has left full screen (at most 60 polls), waits 350 ms more, then sizes it
// unless a later mode came for this window meanwhile.
void wait_out_fullscreen(const std::shared_ptr<WindowModeState>& modes, WindowHost& host,
                         const std::string& label, double width, double height,
                         std::uint64_t generation, int polls) {
  auto finish = [modes, &host, label, width, height, generation] {
    // If this wait began at generation 4 and another mode has since made it 5, the old size is
    // dropped.
    if (mode_generation(*modes, label) != generation) return;
    if (auto w = host.find(label)) (void)size_window_for_auth(host, *w, width, height);
  };
  auto w = host.find(label);
  const auto still = w ? w->is_fullscreen() : Result<bool>(std::unexpected(std::string()));
  // A closed window or a failed query also ends the polling; finish then looks the window up once
  // more.
  if (!yes(still)) return host.after(kAfterFullscreen, finish);
  // polls counts from 0, so with a limit of 60 the last look has polls at 59. The window is then
  // sized after 50 + 350 = 400 ms even if it still reports full screen.
  if (polls + 1 >= kFullscreenPolls)
    return host.after(kFullscreenPollInterval + kAfterFullscreen, finish);
  host.after(kFullscreenPollInterval, [modes, &host, label, width, height, generation, polls] {
    wait_out_fullscreen(modes, host, label, width, height, generation, polls + 1);
  });
}

[[nodiscard]] VoidResult apply_workspace(WindowHost& host, Window& window) {
  // Resizing comes back first, because a fixed mode may have switched it off.
  if (auto s = window.set_resizable(true); !s) return s;
  if (auto s = window.set_maximizable(true); !s) return s;
  if (auto s = window.set_min_size(kWorkspaceMinWidth, kWorkspaceMinHeight); !s) return s;
  // A maximized or full-screen window keeps its size; the later check moves it only if it lies
  // partly off the work area.
  if (yes(window.is_maximized()) || yes(window.is_fullscreen())) {
    keep_window_on_screen_later(host, window.label(), false);
    return {};
  }
  const double scale = window.scale_factor().value_or(1.0);
  const auto outer = window.outer_size();
  if (!outer) return std::unexpected(outer.error());
  const double w = outer->width / scale, h = outer->height / scale;
  // The workspace size is a lower bound: a larger window is never shrunk. The half pixel of slack
  // below keeps rounding in the scale division from causing a resize.
  const double target_w = std::max(w, kWorkspaceWidth), target_h = std::max(h, kWorkspaceHeight);
  if (target_w > w + 0.5 || target_h > h + 0.5) {
    if (auto s = window.set_size(target_w, target_h); !s) return s;
    // Only a window that was narrow before growing is centred again; a wider one stays where it
    // was. The old outer size goes along so that the forced check can tell whether the resize has
    // taken effect.
    if (w < kCentreBelowWidth) {
      (void)center_window_for_size(window, target_w, target_h);
      keep_window_on_screen_later(host, window.label(), true, *outer);
    }
  }
  keep_window_on_screen_later(host, window.label(), false);
  return {};
}

[[nodiscard]] VoidResult apply_fixed(const std::shared_ptr<WindowModeState>& modes,
                                     WindowHost& host, Window& window, double width,
                                     double height) {
  const auto fullscreen = window.is_fullscreen();
  // Unlike in the workspace mode, an unreadable full-screen state is an error here, since it
  // decides whether sizing must wait.
  if (!fullscreen) return std::unexpected(fullscreen.error());
  if (!*fullscreen) return size_window_for_auth(host, window, width, height);
  if (auto s = window.leave_fullscreen(); !s) return s;
  wait_out_fullscreen(modes, host, window.label(), width, height,
                      mode_generation(*modes, window.label()), 0);
  // Success here means only that full screen is being left; a later sizing failure is not
  // reported.
  return {};
}

}  // namespace

// A label that has had no mode set yet answers 0, without an entry being added.
std::uint64_t mode_generation(const WindowModeState& modes, const std::string& label) {
  const auto it = modes.generations.find(label);
  return it == modes.generations.end() ? 0 : it->second;
}

[[nodiscard]] VoidResult set_window_mode(const std::shared_ptr<WindowModeState>& modes,
                                         WindowHost& host, Window& window, std::string_view mode) {
  // Counted before the mode is applied, so a full-screen wait of an earlier mode goes stale even
  // if this one fails.
  ++modes->generations[window.label()];
  auto outcome = apply_window_mode(modes, host, window, mode);
  // A hidden window is shown even when the mode failed, and the mode's outcome is still what the
  // caller gets.
  if (const auto visible = window.is_visible(); visible && !*visible) {
    (void)window.show();
    (void)window.focus();
  }
  return outcome;
}

[[nodiscard]] VoidResult apply_window_mode(const std::shared_ptr<WindowModeState>& modes,
                                           WindowHost& host, Window& window,
                                           std::string_view mode) {
  if (mode == "workspace") return apply_workspace(host, window);
  if (mode == "setup") return apply_fixed(modes, host, window, kSetupWidth, kSetupHeight);
  // Any other mode name gets the auth size, without an error.
  return apply_fixed(modes, host, window, kAuthWidth, kAuthHeight);
}

[[nodiscard]] VoidResult size_window_for_auth(WindowHost& host, Window& window, double width,
                                              double height) {
  // This order matters: GTK snaps a non-resizable window to its natural
  // size, so the size is set while resizing is allowed.
  if (auto s = window.unmaximize(); !s) return s;
  if (auto s = window.set_resizable(true); !s) return s;
  // Replaces the minimum of the previous mode, which could otherwise hold the window larger than
  // the new size.
  if (auto s = window.set_min_size(width, height); !s) return s;
  if (auto s = window.set_size(width, height); !s) return s;
  if (auto s = window.set_resizable(false); !s) return s;
  if (auto s = window.set_maximizable(false); !s) return s;
  auto centred = center_window_for_size(window, width, height);
  // Scheduled before the centring result is returned, so a failed centring still gets a second
  // try.
  keep_window_on_screen_later(host, window.label(), true);
  return centred;
}

[[nodiscard]] VoidResult center_window_for_size(Window& window, double width, double height) {
  auto monitor = window.current_monitor();
  // The primary monitor stands in only when the query succeeds without a monitor; a failed query
  // is returned as an error.
  if (monitor && !*monitor) monitor = window.primary_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  if (!*monitor) return window.center();
  const Monitor& m = **monitor;
  const double s = m.scale_factor;
  // Monitor values are physical and the window size logical, so they are divided by the scale.
  // Position 1920, width 2560, scale 2 and a 480 wide window give 960 + (1280 - 480) / 2 = 1360.
  const double x = m.position.x / s + std::max((m.size.width / s - width) / 2, 0.0);
  const double y = m.position.y / s + std::max((m.size.height / s - height) / 2, 0.0);
  return window.set_position(x, y);
}

std::optional<PhysicalPosition> on_screen_target(const WorkArea& area, PhysicalPosition position,
                                                 PhysicalSize size, bool force) {
  // Widened to 64 bits so that adding a position and a size can't overflow.
  const std::int64_t X = area.x, Y = area.y, WW = area.width, WH = area.height;
  const std::int64_t x = position.x, y = position.y, w = size.width, h = size.height;
  // A window that ends exactly on the area's edge still counts as on screen.
  const bool off = x < X || y < Y || x + w > X + WW || y + h > Y + WH;
  if (!off && !force) return std::nullopt;
  return PhysicalPosition{static_cast<std::int32_t>(X + centred_offset(WW, w)),
                          static_cast<std::int32_t>(Y + centred_offset(WH, h))};
}

void keep_window_on_screen_later(WindowHost& host, const std::string& label, bool force,
                                 std::optional<PhysicalSize> before_resize, int checks) {
  host.after(kOnScreenCheckDelay, [&host, label, force, before_resize, checks] {
    auto w = host.find(label);
    if (!w) return;
    // A busy window manager may not have applied the resize yet: centring
    // the old size would leave the window off centre, so look again.
    if (before_resize && checks + 1 < kResizeWaitChecks) {
      const auto now = w->outer_size();
      // An unchanged size means the resize is still pending. Once the checks run out, or if the
      // size can't be read, the code goes on without waiting.
      if (now && now->width == before_resize->width && now->height == before_resize->height)
        return keep_window_on_screen_later(host, label, force, before_resize, checks + 1);
    }
    auto monitor = w->current_monitor();
    // Here a failed query falls back to the primary monitor too, as there is no caller to report
    // to.
    if (!monitor || !*monitor) monitor = w->primary_monitor();
    if (!monitor || !*monitor) return;
    const auto position = w->outer_position();
    const auto size = w->outer_size();
    if (!position || !size) return;
    if (auto target = on_screen_target((*monitor)->work_area, *position, *size, force))
      (void)w->set_physical_position(target->x, target->y);
  });
}

void show_main_window(WindowHost& host) {
  host.on_main([&host] {
    auto w = host.find(std::string(kMainLabel));
    if (!w) return;
    (void)w->unminimize();
    (void)w->show();
    (void)w->focus();
  });
}

void show_main_window() {
  // Without an installed host the call does nothing.
  if (auto* host = window_host()) show_main_window(*host);
}

void toggle_quick_access_window(WindowHost& host) {
  host.on_main([&host] {
    auto w = host.find(std::string(kMainLabel));
    if (!w) return;
    const bool visible = yes(w->is_visible());
    const auto focused = w->is_focused();
    // Hides only a window that is both visible and focused; one that is visible behind others is
    // brought forward instead.
    if (visible && yes(focused)) {
      (void)w->hide();
      return;
    }
    (void)w->unminimize();
    (void)w->show();
    (void)w->focus();
  });
}

void toggle_quick_access_window() {
  if (auto* host = window_host()) toggle_quick_access_window(*host);
}

}  // namespace zendrik::window
