// Main-window behaviour: the start-up watchdog's show, the close handler
// (hide, never destroy; leave full screen first on a close thread) and the
// window-state file.
#include <chrono>
#include <cstdio>
#include <thread>

#include "shell/gtk_shell.h"

namespace zendrik::shell {
namespace {

// 60 polls, 50 ms apart, wait about 3 s at most for full screen to end.
constexpr int kFullscreenPolls = 60;
constexpr auto kFullscreenPollInterval = std::chrono::milliseconds(50);
// Waited after the polling, whether the flag cleared or the polls ran out.
constexpr auto kHideAfterFullscreen = std::chrono::milliseconds(350);

// Logical pixels, the unit of the saved geometry these are compared with. Without a display the
// list is empty.
std::vector<ScreenRect> monitors() {
  std::vector<ScreenRect> out;
  GdkDisplay* display = gdk_display_get_default();
  const int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    out.push_back({r.x, r.y, r.width, r.height});
  }
  return out;
}

void hide_main() {
  Shell* s = Shell::instance;
  ShellWindow* w = s ? s->main_window() : nullptr;
  if (!w) return;
  // Must precede the hide: capture_geometry skips hidden windows.
  if (gtk_widget_get_visible(GTK_WIDGET(w->window))) s->capture_geometry(*w);
  gtk_widget_hide(GTK_WIDGET(w->window));
}

}  // namespace

void Shell::show_main_if_hidden() {
  ShellWindow* w = main_window();
  if (!w || gtk_widget_get_visible(GTK_WIDGET(w->window))) return;
  // Show only: the user did not ask for it, so it does not take focus.
  gtk_window_set_focus_on_map(w->window, FALSE);
  gtk_widget_show(GTK_WIDGET(w->window));
  // Set back, so that later shows take the focus again.
  gtk_window_set_focus_on_map(w->window, TRUE);
}

void Shell::on_main_close_request() {
  ShellWindow* w = main_window();
  if (!w) return;
  if (!w->fullscreen) {
    // The hide captures the geometry that save_window_state then writes, so it comes first.
    hide_main();
    save_window_state();
    return;
  }
  gtk_window_unfullscreen(w->window);
  // The wait needs its own thread: the main loop must stay free to process the change that clears
  // the full-screen flag.
  std::thread([] {
    for (int i = 0; i < kFullscreenPolls; ++i) {
      bool still = false;
      // The window is looked up anew on the main thread at each poll; if it has gone, the wait
      // ends.
      run_on_main_sync([&] {
        ShellWindow* m = Shell::instance ? Shell::instance->main_window() : nullptr;
        still = m && m->fullscreen;
      });
      if (!still) break;
      std::this_thread::sleep_for(kFullscreenPollInterval);
    }
    std::this_thread::sleep_for(kHideAfterFullscreen);
    // If full screen never ended, the window is hidden all the same and its earlier geometry is
    // kept.
    run_on_main([] {
      hide_main();
      if (Shell::instance) Shell::instance->save_window_state();
    });
  }).detach();
}

void Shell::capture_geometry(ShellWindow& w) {
  if (!gtk_widget_get_visible(GTK_WIDGET(w.window)) || w.fullscreen) return;
  WindowGeometry g = w.geometry.value_or(WindowGeometry{});
  g.maximized = w.maximized;
  g.decorated = gtk_window_get_decorated(w.window);
  // While maximised, the size and place to come back to stay as they were.
  if (!w.maximized || !w.geometry) {
    // A 1000 x 700 window that is then maximised keeps 1000 x 700 here, with maximized set.
    gtk_window_get_size(w.window, &g.width, &g.height);
    gtk_window_get_position(w.window, &g.x, &g.y);
  }
  w.geometry = g;
}

void Shell::save_window_state() {
  // Other entries already in saved_states_ are written back unchanged.
  for (auto& [label, w] : windows_)
    if (w->geometry && label == "main") saved_states_[label] = *w->geometry;
  if (auto saved = save_window_states(window_state_file(), saved_states_); !saved)
    std::fprintf(stderr, "zendrik-desktop: cannot save the window state: %s\n",
                 saved.error().c_str());
}

void Shell::restore_window_state(ShellWindow& w) {
  const auto it = saved_states_.find(w.label);
  if (it == saved_states_.end()) return;
  const WindowGeometry& g = it->second;
  // Gives capture_geometry a size and place to keep if the window is maximised below.
  w.geometry = g;
  gtk_window_set_default_size(w.window, g.width, g.height);
  gtk_window_set_decorated(w.window, g.decorated);
  // A place on a monitor since unplugged would be out of reach.
  if (is_on_some_monitor(g, monitors())) {
    gtk_window_set_position(w.window, GTK_WIN_POS_NONE);
    gtk_window_move(w.window, g.x, g.y);
  } else {
    gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
  }
  if (g.maximized) gtk_window_maximize(w.window);
}

}  // namespace zendrik::shell
