// Window modes and the shared operations on the main window. Everything here
// runs on the main thread except show_main_window and
// toggle_quick_access_window, which may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "window/window_host.h"

namespace zendrik::window {

inline constexpr std::string_view kMainLabel = "main";

// Delays and sizes of the mode rules.
inline constexpr auto kOnScreenCheckDelay = std::chrono::milliseconds(180);
// How many times the check after a resize waits for the new size to show.
inline constexpr int kResizeWaitChecks = 10;
inline constexpr int kFullscreenPolls = 60;
inline constexpr auto kFullscreenPollInterval = std::chrono::milliseconds(50);
inline constexpr auto kAfterFullscreen = std::chrono::milliseconds(350);
inline constexpr double kWorkspaceMinWidth = 980, kWorkspaceMinHeight = 640;
inline constexpr double kWorkspaceWidth = 1280, kWorkspaceHeight = 820;
inline constexpr double kCentreBelowWidth = 1100;
inline constexpr double kSetupWidth = 1040, kSetupHeight = 680;
inline constexpr double kAuthWidth = 500, kAuthHeight = 620;

// The window modes' managed state (main thread only): window_set_mode calls
// counted per window label, so that a delayed resize of an earlier mode can
// see that a later one came.
struct WindowModeState {
  static constexpr std::string_view kStateName = "WindowModeState";
  std::map<std::string, std::uint64_t> generations;
};

// window_set_mode: applies the mode, then shows and focuses a hidden window
// whatever the mode step gave; answers the mode step's outcome. The
// full-screen wait of a fixed mode keeps the state until it ends.
[[nodiscard]] VoidResult set_window_mode(const std::shared_ptr<WindowModeState>& modes,
                                         WindowHost& host, Window& window, std::string_view mode);

[[nodiscard]] VoidResult apply_window_mode(const std::shared_ptr<WindowModeState>& modes,
                                           WindowHost& host, Window& window, std::string_view mode);
[[nodiscard]] VoidResult size_window_for_auth(WindowHost& host, Window& window, double width,
                                              double height);
[[nodiscard]] VoidResult center_window_for_size(Window& window, double width, double height);
// The on-screen check, 180 ms from now, on whatever window then has this
// label. After a resize, `before_resize` is the outer size it replaced:
// while the window still has it, the check waits another 180 ms (at most
// kResizeWaitChecks times).
void keep_window_on_screen_later(WindowHost& host, const std::string& label, bool force,
                                 std::optional<PhysicalSize> before_resize = std::nullopt,
                                 int checks = 0);

// Where the on-screen check moves a window of outer rectangle (position,
// size) in `area` (all physical): centred in the work area (a negative
// offset taken as 0) when it lies off the area or `force` is set, else
// nothing.
std::optional<PhysicalPosition> on_screen_target(const WorkArea& area, PhysicalPosition position,
                                                 PhysicalSize size, bool force);

// How many window_set_mode calls the window of this label has had.
std::uint64_t mode_generation(const WindowModeState& modes, const std::string& label);

// Unminimise, show and focus "main"; each failure ignored. Any thread.
void show_main_window(WindowHost& host);
void show_main_window();
// The quick-access action: hide "main" when it is visible and focused,
// else bring it back focused. Any thread.
void toggle_quick_access_window(WindowHost& host);
void toggle_quick_access_window();

}  // namespace zendrik::window
