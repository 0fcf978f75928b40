// The window host of the window commands: each window operation on the
// GtkWindow of a label. GDK 3 reports geometry, frame extents and work
// areas in logical pixels; physical values are those times the scale.
#include <cmath>
#include <memory>

#include "shell/desktop_integration.h"
#include "shell/gtk_shell.h"
#include "window/window_host.h"

// Last: Xlib's macros (Bool, Status) would break the headers above.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace zendrik::shell {

using window::PhysicalPosition;
using window::PhysicalSize;
using window::Result;
using window::VoidResult;

// Keeps the web view's last button press on its window (ShellWindow's
// last_press).
void remember_button_presses(ShellWindow& w);

namespace {

// The content size last asked for, kept on the GtkWindow.
constexpr const char* kSizeKey = "zendrik-requested-size";

// The one error text for a label without a window, shared by query, act and start_dragging.
std::string gone(const std::string& label) {
  return "window not found: " + label;
}

// With the whole-number scales that GDK 3 reports, 640 at scale 2 gives exactly 1280. Negative
// coordinates keep their sign.
std::int32_t physical(double logical, double scale) {
  return static_cast<std::int32_t>(std::lround(logical * scale));
}

// Each rectangle is scaled by the monitor's own factor, not by that of a window: 1920 x 1080 at
// scale 2 is reported as 3840 x 2160. A null monitor gives nullopt, so callers may pass the result
// of a failed lookup straight in.
std::optional<window::Monitor> describe(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  const double s = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle g, wa;
  gdk_monitor_get_geometry(monitor, &g);
  gdk_monitor_get_workarea(monitor, &wa);
  window::Monitor m;
  // GDK returns null when it knows no model; the name is then left as Monitor initialises it.
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  m.scale_factor = s;
  m.size = {static_cast<std::uint32_t>(physical(g.width, s)),
            static_cast<std::uint32_t>(physical(g.height, s))};
  m.position = {physical(g.x, s), physical(g.y, s)};
  m.work_area = {physical(wa.x, s), physical(wa.y, s),
                 static_cast<std::uint32_t>(physical(wa.width, s)),
                 static_cast<std::uint32_t>(physical(wa.height, s))};
  return m;
}

// Holds only the label and looks the ShellWindow up afresh for each operation, so a handle may
// outlive its window: the call then returns the "window not found" error instead of using a stale
// pointer. Getters go through query and commands through act.
class GtkWindowHandle final : public window::Window {
 public:
  explicit GtkWindowHandle(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }

  [[nodiscard]] Result<bool> is_maximized() override {
    // This flag and the full-screen one below are read from ShellWindow, not asked of GTK, so the
    // answer is as current as their last update.
    return query([](ShellWindow& w) { return w.maximized; });
  }
  [[nodiscard]] Result<bool> is_fullscreen() override {
    return query([](ShellWindow& w) { return w.fullscreen; });
  }
  [[nodiscard]] Result<bool> is_visible() override {
    // gboolean is an int; the bool() makes query deduce Result<bool>.
    return query([](ShellWindow& w) { return bool(gtk_widget_get_visible(GTK_WIDGET(w.window))); });
  }
  [[nodiscard]] Result<bool> is_focused() override {
    return query([](ShellWindow& w) { return has_focus(w); });
  }
  [[nodiscard]] Result<double> scale_factor() override {
    return query([](ShellWindow& w) {
      return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
    });
  }
  [[nodiscard]] Result<PhysicalSize> outer_size() override {
    return query([](ShellWindow& w) {
      const double s = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
      // The frame is in logical pixels and is scaled here: 800 x 637 at scale 2 gives 1600 x 1274.
      GdkRectangle r = frame(w);
      return PhysicalSize{static_cast<std::uint32_t>(physical(r.width, s)),
                          static_cast<std::uint32_t>(physical(r.height, s))};
    });
  }
  [[nodiscard]] Result<PhysicalPosition> outer_position() override {
    return query([](ShellWindow& w) {
      const double s = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
      GdkRectangle r = frame(w);
      return PhysicalPosition{physical(r.x, s), physical(r.y, s)};
    });
  }
  [[nodiscard]] Result<std::optional<window::Monitor>> current_monitor() override {
    return query([](ShellWindow& w) -> std::optional<window::Monitor> {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
      // A window that is not realised or not visible is on no monitor; that is a successful answer
      // of nullopt, not an error.
      if (!gw || !gtk_widget_get_visible(GTK_WIDGET(w.window))) return std::nullopt;
      return describe(gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw));
    });
  }
  [[nodiscard]] Result<std::optional<window::Monitor>> primary_monitor() override {
    return query([](ShellWindow&) -> std::optional<window::Monitor> {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return std::nullopt;
      GdkMonitor* m = gdk_display_get_primary_monitor(display);
      // GDK may name no primary monitor, as on Wayland; the first in its list then stands in. With
      // no monitor at all, m stays null and describe turns that into nullopt.
      if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
      return describe(m);
    });
  }

  [[nodiscard]] VoidResult set_resizable(bool on) override {
    return act([on](ShellWindow& w) {
      // A fixed-size GTK window takes its size from its size request (its
      // natural size otherwise, often the old size): pin it to the size
      // last asked for, and free it again when resizing is allowed.
      if (on) {
        // -1 drops the pinned request; left in place, it would stop the user from shrinking the
        // window below that size.
        gtk_widget_set_size_request(GTK_WIDGET(w.window), -1, -1);
      } else if (auto* size = static_cast<int*>(g_object_get_data(G_OBJECT(w.window), kSizeKey))) {
        // After set_size(800, 600), turning resizing off pins the window to 800 x 600. Without an
        // earlier set_size nothing is stored, and the size request is left as it is.
        gtk_widget_set_size_request(GTK_WIDGET(w.window), size[0], size[1]);
      }
      gtk_window_set_resizable(w.window, on);
    });
  }
  // GTK 3 has no separate maximise permission; a fixed-size window cannot
  // be maximised by the user anyway.
  [[nodiscard]] VoidResult set_maximizable(bool) override {
    // The label is still looked up, so an unknown window fails here as it does in the other
    // commands.
    return act([](ShellWindow&) {});
  }
  [[nodiscard]] VoidResult set_min_size(double width, double height) override {
    return act([=](ShellWindow& w) {
      GdkGeometry hints{};
      // Sizes are logical pixels and are not scaled; 400.5 becomes 401. The flag passed below
      // marks only the two minimum fields as valid, so the zeroed rest of the struct is ignored.
      hints.min_width = static_cast<int>(std::lround(width));
      hints.min_height = static_cast<int>(std::lround(height));
      gtk_window_set_geometry_hints(w.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    });
  }
  [[nodiscard]] VoidResult set_size(double width, double height) override {
    return act([=](ShellWindow& w) {
      const int cw = static_cast<int>(std::lround(width));
      const int ch = static_cast<int>(std::lround(height));
      // A hidden window takes its size from the default size when shown.
      gtk_window_set_default_size(w.window, cw, ch);
      // The GObject owns the pair: a later set_size replaces it and the lambda frees the old one,
      // as it does when the window itself ends. set_resizable(false) reads the pair back.
      g_object_set_data_full(G_OBJECT(w.window), kSizeKey, new int[2]{cw, ch},
                             [](gpointer p) { delete[] static_cast<int*>(p); });
      // The default size does not change a window that has already been shown, so that one is
      // resized here.
      gtk_window_resize(w.window, cw, ch);
    });
  }
  [[nodiscard]] VoidResult set_position(double x, double y) override {
    return act([=](ShellWindow& w) {
      // Clears the placement policy that an earlier center() left behind, so that the explicit
      // place counts.
      gtk_window_set_position(w.window, GTK_WIN_POS_NONE);
      gtk_window_move(w.window, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    });
  }
  [[nodiscard]] VoidResult set_physical_position(std::int32_t x, std::int32_t y) override {
    return act([=](ShellWindow& w) {
      // GTK moves windows in logical pixels, so this is the inverse of physical(). At scale 2, x =
      // 301 becomes 150.5 and is rounded to 151, which is 302 physical: an odd value cannot be met
      // exactly.
      const double s = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
      gtk_window_move(w.window, static_cast<int>(std::lround(x / s)),
                      static_cast<int>(std::lround(y / s)));
    });
  }
  [[nodiscard]] VoidResult center() override {
    return act([](ShellWindow& w) { gtk_window_set_position(w.window, GTK_WIN_POS_CENTER); });
  }
  [[nodiscard]] VoidResult minimize() override {
    return act([](ShellWindow& w) { gtk_window_iconify(w.window); });
  }
  [[nodiscard]] VoidResult unminimize() override {
    return act([](ShellWindow& w) { gtk_window_deiconify(w.window); });
  }
  [[nodiscard]] VoidResult maximize() override {
    return act([](ShellWindow& w) { gtk_window_maximize(w.window); });
  }
  [[nodiscard]] VoidResult unmaximize() override {
    return act([](ShellWindow& w) { gtk_window_unmaximize(w.window); });
  }
  [[nodiscard]] VoidResult leave_fullscreen() override {
    return act([](ShellWindow& w) { gtk_window_unfullscreen(w.window); });
  }
  [[nodiscard]] VoidResult show() override {
    return act([](ShellWindow& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
  }
  [[nodiscard]] VoidResult hide() override {
    return act([](ShellWindow& w) {
      // This has to come before the hide, because capture_geometry ignores a window that is not
      // visible.
      if (Shell::instance) Shell::instance->capture_geometry(w);
      gtk_widget_hide(GTK_WIDGET(w.window));
    });
  }
  [[nodiscard]] VoidResult focus() override {
    return act([](ShellWindow& w) {
      guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
      // A real server time passes the window manager's focus-stealing
      // prevention; GDK_CURRENT_TIME may be refused.
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
      // Waits for a round trip to the X server. On another display backend, or before the window
      // is realised, the time stays GDK_CURRENT_TIME.
      if (gw && GDK_IS_X11_WINDOW(gw)) time = gdk_x11_get_server_time(gw);
#endif
      // Presenting also shows a hidden window and restores a minimised one, so no show or
      // unminimize is needed first.
      gtk_window_present_with_time(w.window, time);
    });
  }
  [[nodiscard]] VoidResult close() override {
    // Acts like the title bar's close button: GTK sends a delete-event later from the main loop,
    // and a handler of that event may keep the window. Success here does not mean that the window
    // is gone.
    return act([](ShellWindow& w) { gtk_window_close(w.window); });
  }
  // Does its own lookup instead of using act because it can fail for a second reason: no press has
  // been recorded yet. The press is the copy kept by remember_button_presses; its button, root
  // position and time let the window manager take over the pointer in the middle of the click.
  [[nodiscard]] VoidResult start_dragging() override {
    ShellWindow* w = find();
    if (!w) return std::unexpected(gone(label_));
    GdkEvent* press = w->last_press.get();
    if (!press) return std::unexpected(std::string("no pointer button press to drag with"));
    gtk_window_begin_move_drag(w->window, static_cast<gint>(press->button.button),
                               static_cast<gint>(press->button.x_root),
                               static_cast<gint>(press->button.y_root), press->button.time);
    return {};
  }

 private:
  // Null both when no window has the label and when there is no shell. Callers use the pointer
  // within the current call and do not keep it.
  ShellWindow* find() const {
    return Shell::instance ? Shell::instance->find(label_) : nullptr;
  }

  // GTK learns of focus changes from events it may not have read yet (a
  // window minimised a moment ago still counts as active), so on X11 the
  // server is asked: the focus is on the toplevel or on a window inside it.
  static bool has_focus(ShellWindow& w) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (gw && GDK_IS_X11_WINDOW(gw)) {
      // An unmapped window cannot hold the X focus, so the server need not be asked.
      if (!gtk_widget_get_mapped(GTK_WIDGET(w.window))) return false;
      Display* display = GDK_WINDOW_XDISPLAY(gw);
      const ::Window own = GDK_WINDOW_XID(gw);
      // The focused window may belong to another program and be destroyed before XQueryTree asks
      // about it. Without the trap, that X error would end this process.
      gdk_x11_display_error_trap_push(gdk_window_get_display(gw));
      ::Window focus = None;
      int revert = 0;
      XGetInputFocus(display, &focus, &revert);
      bool found = false;
      // Climbs from the focused window through its parents, since the focus may sit on a child of
      // the toplevel. With the focus on a grandchild of own, the first two passes move up and the
      // third one matches. None and PointerRoot are special values, not windows, and the depth
      // limit bounds the walk should the tree change meanwhile.
      for (int depth = 0; focus != None && focus != PointerRoot && depth < 32; ++depth) {
        if ((found = focus == own)) break;
        ::Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        // Fails when the window has gone in the meantime; found is still false then.
        if (!XQueryTree(display, focus, &root, &parent, &children, &count)) break;
        // The list of children is not used, but Xlib allocates it and the caller has to free it.
        if (children) XFree(children);
        // The root has no parent, and it has already been compared with own, so the search ends
        // without a match.
        if (focus == root) break;
        focus = parent;
      }
      // Pushes and pops must pair up, so leave the loop by break and never return between the two.
      gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gw));
      return found;
    }
#endif
    // Reached on other display backends, and on X11 before the window is realised.
    return bool(gtk_window_is_active(w.window));
  }

  // The window's outer rectangle: the frame when the window is on screen,
  // else its content at its last known place.
  static GdkRectangle frame(ShellWindow& w) {
    GdkRectangle r{};
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (gw && gtk_widget_get_visible(GTK_WIDGET(w.window))) {
      gdk_window_get_frame_extents(gw, &r);
      return r;
    }
    // This is the content alone: a title bar drawn by the window manager is not counted, so
    // outer_size may be smaller for a hidden window than for the same window on screen.
    gtk_window_get_size(w.window, &r.width, &r.height);
    gtk_window_get_position(w.window, &r.x, &r.y);
    return r;
  }

  // Runs fn on the label's window and wraps what it returns; the value type is taken from the
  // lambda. Without a window, fn is not called and the caller gets the error.
  template <class F>
  [[nodiscard]] auto query(F fn) -> Result<decltype(fn(std::declval<ShellWindow&>()))> {
    ShellWindow* w = find();
    if (!w) return std::unexpected(gone(label_));
    return fn(*w);
  }
  // Like query, for operations without a value. It succeeds once fn has run: requests such as
  // maximise are carried out later by the window manager, which may refuse them, so read the state
  // back instead of relying on the result.
  template <class F>
  [[nodiscard]] VoidResult act(F fn) {
    ShellWindow* w = find();
    if (!w) return std::unexpected(gone(label_));
    fn(*w);
    return {};
  }

  std::string label_;
};

// Holds no state of its own; windows are reached through Shell::instance at the time of each call,
// so a host can be created before that is set.
class GtkWindowHost final : public window::WindowHost {
 public:
  std::shared_ptr<window::Window> find(const std::string& label) override {
    // Null means that no such window exists now. A handle given out here may still lose its window
    // later, which its own lookups catch.
    if (!Shell::instance || !Shell::instance->find(label)) return nullptr;
    return std::make_shared<GtkWindowHandle>(label);
  }
  // A one-shot timer on GLib's default main context, where fn also runs. GLib carries only a
  // pointer, so fn is moved to the heap; the destroy callback deletes it when the source goes.
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  void on_main(std::function<void()> fn) override { run_on_main(std::move(fn)); }
};

}  // namespace

// The press handler gets a copy of the label, not a pointer to the ShellWindow, and looks the
// window up at each press; a press for a window the shell no longer knows is passed over.
void remember_button_presses(ShellWindow& w) {
  g_signal_connect(w.view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer data) -> gboolean {
                     auto* label = static_cast<std::string*>(data);
                     // The event is only lent for the length of the handler, so a copy is kept;
                     // reset frees the press stored before it.
                     if (ShellWindow* w = Shell::instance ? Shell::instance->find(*label) : nullptr)
                       w->last_press.reset(gdk_event_copy(event));
                     // FALSE lets the web view go on to handle the press; TRUE would keep clicks
                     // from the page.
                     return FALSE;
                   }),
                   new std::string(w.label));
  // The press itself goes with the ShellWindow.
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     delete static_cast<std::string*>(data);
                   }),
                   new std::string(w.label));
}

std::unique_ptr<window::WindowHost> make_gtk_window_host() {
  return std::make_unique<GtkWindowHost>();
}

}  // namespace zendrik::shell
