// The global-shortcut plug-in as the shortcut command sees it. The shell
// implements it (X11 key grabs, src/shell/gtk_shortcuts.cpp) and installs it
// before the event loop runs; tests fake it. Its operations are called on
// the main thread.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace zendrik::desktop {

enum class KeyState { Pressed, Released };

// Called for each press and release of a registered combination (a key
// held down counts as one press).
using ShortcutHandler = std::function<void(KeyState)>;

class ShortcutPlugin {
 public:
  virtual ~ShortcutPlugin() = default;
  // Drops every shortcut registered through the plug-in.
  [[nodiscard]] virtual std::expected<void, std::string> unregister_all() = 0;
  // Parses the accelerator text and grabs its combination system-wide.
  // Fails with the plug-in's own text: an accelerator it cannot parse, a
  // combination registered already (in any spelling) or held by another
  // program, no display to grab keys on.
  [[nodiscard]] virtual std::expected<void, std::string> register_shortcut(
      const std::string& accelerator, ShortcutHandler handler) = 0;
};

// The installed plug-in, or null (no display: nothing can be registered).
void set_shortcut_plugin(ShortcutPlugin* plugin);
ShortcutPlugin* shortcut_plugin();

// The text every registration fails with when no plug-in is installed.
inline constexpr std::string_view kNoShortcutDisplayText =
    "Глобальные сочетания клавиш недоступны: нет графического дисплея";

}  // namespace zendrik::desktop
