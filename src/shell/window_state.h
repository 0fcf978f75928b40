// The window-state file ".window-state.json" in the app's configuration
// folder: size, position, maximised and decorations of each window (flags
// 0x17; visibility and full screen are not kept), saved atomically.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::shell {

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
  bool decorated = true;
};

using WindowStates = std::map<std::string, WindowGeometry>;

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

// Entries that do not parse are skipped; text that is not JSON gives none.
WindowStates parse_window_states(std::string_view text);
std::string window_states_json(const WindowStates& states);

std::filesystem::path window_state_file();  // in path_ops::app_config_dir()
WindowStates load_window_states(const std::filesystem::path& file);
[[nodiscard]] std::expected<void, std::string> save_window_states(const std::filesystem::path& file,
                                                                  const WindowStates& states);

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Whether a window at (x, y) of the given size shows at least partly on one
// of the monitors; a saved position on no monitor is not restored (the
// window is centred instead).
bool is_on_some_monitor(const WindowGeometry& g, const std::vector<ScreenRect>& monitors);

}  // namespace zendrik::shell
