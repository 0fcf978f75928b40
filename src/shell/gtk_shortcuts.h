// The global-shortcut plug-in: system-wide key grabs on the X11 root window.
// Free of GTK so that tests and start-up can name it.
#pragma once

#include <memory>
#include <string_view>

#include "desktop/shortcut_plugin.h"

namespace zendrik::shell {

inline constexpr std::string_view kWaylandShortcutsText =
    "Глобальные сочетания клавиш недоступны в сеансе Wayland";

// A plug-in with no shortcuts yet; the shell owns the one of the process.
// Its operations run on the main thread, after GTK has opened its display;
// handlers are called there too.
std::unique_ptr<desktop::ShortcutPlugin> make_gtk_shortcut_plugin();

}  // namespace zendrik::shell
