/*
 * Converts remembered window geometry to JSON and back, and loads and saves the file that holds
 * it. Loading feeds the file's text to parse_window_states and saving writes what
 * window_states_json returns, so the two must agree on the key names. Loading treats an unreadable
 * file as an empty map, while saving returns the write error.
 */
#include "shell/window_state.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>

#include "lib/json.h"
#include "platform/atomic_file.h"
#include "shell/path_ops.h"

namespace zendrik::shell {

WindowStates parse_window_states(std::string_view text) {
  WindowStates out;
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return out;
  for (const auto& [label, value] : parsed->get_object()) {
    if (!value.is_object()) continue;
    const auto& o = value.get_object();
    // Reads through double so that whole and fractional numbers are both accepted; 800.6 becomes
    // 800.
    auto number = [&](std::string_view key, int& into) {
      const auto* v = o.if_contains(key);
      if (!v || !v->is_number()) return false;
      into = static_cast<int>(v->to_number<double>());
      return true;
    };
    WindowGeometry g;
    // All four numbers are required and the size must be positive. Negative positions pass, since
    // a monitor may lie left of or above the origin.
    if (!number("width", g.width) || !number("height", g.height) || !number("x", g.x) ||
        !number("y", g.y) || g.width <= 0 || g.height <= 0)
      continue;
    if (const auto* m = o.if_contains("maximized"); m && m->is_bool()) g.maximized = m->get_bool();
    if (const auto* d = o.if_contains("decorated"); d && d->is_bool()) g.decorated = d->get_bool();
    out.emplace(std::string(label), g);
  }
  return out;
}

std::string window_states_json(const WindowStates& states) {
  boost::json::object root;
  for (const auto& [label, g] : states)
    root[label] = boost::json::object{
        {"width", g.width}, {"height", g.height},       {"x", g.x},
        {"y", g.y},         {"maximized", g.maximized}, {"decorated", g.decorated}};
  return to_sorted_json(root);
}

std::filesystem::path window_state_file() {
  return path_ops::app_config_dir() / std::string(kWindowStateFileName);
}

WindowStates load_window_states(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_window_states(text.str());
}

[[nodiscard]] std::expected<void, std::string> save_window_states(const std::filesystem::path& file,
                                                                  const WindowStates& states) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  return platform::write_file_atomic(file, window_states_json(states));
}

// Intersects the two rectangles. With a monitor spanning 0 to 1920, a window at x 1900 and 800
// wide overlaps from 1900 to 1920 and counts if it also overlaps vertically; at x 1920 the overlap
// is empty and it does not.
bool is_on_some_monitor(const WindowGeometry& g, const std::vector<ScreenRect>& monitors) {
  return std::any_of(monitors.begin(), monitors.end(), [&](const ScreenRect& m) {
    const int left = std::max(g.x, m.x), right = std::min(g.x + g.width, m.x + m.width);
    const int top = std::max(g.y, m.y), bottom = std::min(g.y + g.height, m.y + m.height);
    return right > left && bottom > top;
  });
}

}  // namespace zendrik::shell
