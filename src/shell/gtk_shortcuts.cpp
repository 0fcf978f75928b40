// Global shortcuts on X11: XGrabKey on the root window, once per combination
// of the lock modifiers (Caps Lock, Num Lock, Scroll Lock), so a shortcut
// works whichever of them is on. A GDK filter on the root window reads the
// grabbed key presses; handlers run on the main thread. Detectable
// auto-repeat turns a held key into presses without releases, and only the
// first press of a combination that is not already down counts. Releases
// come as XInput 2 raw events, with a keyboard poll behind them.
//
// Under Wayland no program may grab keys, and XWayland grabs only see keys
// while an X window has the focus, so every registration fails there rather
// than pretend to work.
#include "shell/gtk_shortcuts.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "desktop/shortcut_accelerator.h"

// Last: Xlib defines macros (None, Status, Bool) that other headers trip on.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace zendrik::shell {
namespace {

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return (type != nullptr && std::string_view(type) == "wayland") ||
         (display != nullptr && *display != '\0');
}

// The X modifier mask that a modifier key (Num_Lock, Scroll_Lock) sets, or
// 0 when the keyboard map binds it to none.
unsigned modifier_mask_of(Display* dpy, KeySym keysym) {
  const KeyCode code = XKeysymToKeycode(dpy, keysym);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (map == nullptr) return 0;
  unsigned mask = 0;
  for (int mod = 0; mod < 8; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == code) mask |= 1u << mod;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

unsigned x_modifiers(unsigned modifiers) {
  unsigned mask = 0;
  if (modifiers & desktop::kModShift) mask |= ShiftMask;
  if (modifiers & desktop::kModControl) mask |= ControlMask;
  if (modifiers & desktop::kModAlt) mask |= Mod1Mask;
  if (modifiers & desktop::kModSuper) mask |= Mod4Mask;
  return mask;
}

constexpr unsigned kMatchedModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

class X11ShortcutPlugin final : public desktop::ShortcutPlugin {
 public:
  [[nodiscard]] std::expected<void, std::string> unregister_all() override {
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
      for (const auto& grab : grabs_) ungrab(display, *grab);
    }
    grabs_.clear();
    return {};
  }

  [[nodiscard]] std::expected<void, std::string> register_shortcut(
      const std::string& text, desktop::ShortcutHandler handler) override {
    GdkDisplay* display = gdk_display_get_default();
    if (wayland_session() || (display != nullptr && GDK_IS_WAYLAND_DISPLAY(display))) {
      return std::unexpected(std::string(kWaylandShortcutsText));
    }
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
      return std::unexpected(std::string(desktop::kNoShortcutDisplayText));
    }
    auto accelerator = desktop::parse_accelerator(text);
    if (!accelerator) return std::unexpected(accelerator.error());
    for (const auto& grab : grabs_) {
      if (grab->accelerator == *accelerator) {
        return std::unexpected(
            fmt::format("Сочетание клавиш «{}» уже зарегистрировано как «{}»", text, grab->text));
      }
    }
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    const KeySym keysym = XStringToKeysym(accelerator->keysym.c_str());
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(dpy, keysym);
    if (keycode == 0) {
      return std::unexpected(fmt::format("Клавиши сочетания «{}» нет на этой клавиатуре", text));
    }
    watch(display);

    auto grab = std::make_unique<Grab>();
    grab->accelerator = std::move(*accelerator);
    grab->text = text;
    grab->keycode = keycode;
    grab->modifiers = x_modifiers(grab->accelerator.modifiers);
    grab->handler = std::move(handler);

    const Window root = GDK_ROOT_WINDOW();
    gdk_x11_display_error_trap_push(display);
    for (unsigned locks : lock_variants(dpy)) {
      XGrabKey(dpy, keycode, grab->modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    }
    // The pop waits for the server's answer: BadAccess means another client
    // holds one of the combinations.
    if (gdk_x11_display_error_trap_pop(display) != 0) {
      ungrab(display, *grab);
      return std::unexpected(
          fmt::format("Сочетание клавиш «{}» уже занято другой программой", text));
    }
    grabs_.push_back(std::move(grab));
    return {};
  }

 private:
  struct Grab {
    desktop::Accelerator accelerator;
    std::string text;
    KeyCode keycode = 0;
    unsigned modifiers = 0;
    desktop::ShortcutHandler handler;
    bool down = false;
  };

  // Every combination of Caps Lock, Num Lock and Scroll Lock (8 when the
  // keyboard binds all three to distinct modifiers).
  static std::vector<unsigned> lock_variants(Display* dpy) {
    const unsigned locks[] = {LockMask, modifier_mask_of(dpy, XK_Num_Lock),
                              modifier_mask_of(dpy, XK_Scroll_Lock)};
    std::vector<unsigned> variants;
    for (unsigned pick = 0; pick < 8; ++pick) {
      unsigned mask = 0;
      for (unsigned i = 0; i < 3; ++i) {
        if (pick & (1u << i)) mask |= locks[i];
      }
      if (std::find(variants.begin(), variants.end(), mask) == variants.end()) {
        variants.push_back(mask);
      }
    }
    return variants;
  }

  static void ungrab(GdkDisplay* display, const Grab& grab) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    for (unsigned locks : lock_variants(dpy)) {
      XUngrabKey(dpy, grab.keycode, grab.modifiers | locks, GDK_ROOT_WINDOW());
    }
    gdk_x11_display_error_trap_pop_ignored(display);
  }

  void watch(GdkDisplay* display) {
    if (watching_) return;
    watching_ = true;
    Bool supported = False;
    XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(display), True, &supported);
    gdk_window_add_filter(gdk_get_default_root_window(), &X11ShortcutPlugin::filter, this);
    watch_raw_releases(display);
  }

  // The release of a grabbed key goes to the focused window, not to us.
  // XInput 2 raw key releases reach the root window whoever has the focus,
  // in order with the presses, so a press right after a release is a new
  // press and not a repeat. Without XInput 2 the keyboard poll below is
  // all there is.
  void watch_raw_releases(GdkDisplay* display) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    int event = 0, error = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &xi_opcode_, &event, &error)) return;
    // GDK has announced its XInput version; this adds to its selection on
    // the root window rather than replacing it.
    gdk_x11_display_error_trap_push(display);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    int count = 0;
    if (XIEventMask* selected = XIGetSelectedEvents(dpy, DefaultRootWindow(dpy), &count)) {
      for (int i = 0; i < count; ++i) {
        if (selected[i].deviceid != XIAllDevices) continue;
        for (int b = 0; b < selected[i].mask_len && b < static_cast<int>(sizeof bits); ++b)
          bits[b] = selected[i].mask[b];
      }
      XFree(selected);
    }
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    if (gdk_x11_display_error_trap_pop(display) != 0) return;
    gdk_window_add_filter(nullptr, &X11ShortcutPlugin::raw_filter, this);
  }

  static GdkFilterReturn raw_filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11ShortcutPlugin*>(data);
    auto* event = static_cast<XEvent*>(native);
    XGenericEventCookie* cookie = &event->xcookie;
    if (event->type != GenericEvent || cookie->extension != self->xi_opcode_ ||
        cookie->evtype != XI_RawKeyRelease)
      return GDK_FILTER_CONTINUE;
    // GDK has normally fetched the event's data already.
    const bool fetched = cookie->data == nullptr && XGetEventData(cookie->display, cookie);
    if (cookie->data != nullptr) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      for (const auto& grab : self->grabs_) {
        if (!grab->down || static_cast<int>(grab->keycode) != raw->detail) continue;
        grab->down = false;
        self->call_later(*grab, desktop::KeyState::Released);
      }
    }
    if (fetched) XFreeEventData(cookie->display, cookie);
    return GDK_FILTER_CONTINUE;
  }

  // A grabbed key press. The passive grab has just made our client grab
  // the whole keyboard, which takes the focus away from the focused window
  // until the key is released (GTK then reports no window as active, so
  // "hide the main window when it has the focus" could never hide it). The
  // keyboard grab is therefore ended at once, and the handler runs from an
  // idle callback, after GTK has seen the focus come back. The release then
  // goes to the focused window, not to us: a timer watches the key instead.
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11ShortcutPlugin*>(data);
    const XEvent* event = static_cast<const XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    for (const auto& grab : self->grabs_) {
      if (grab->keycode != key.keycode) continue;
      if (event->type == KeyPress) {
        if ((key.state & kMatchedModifiers) != grab->modifiers) continue;
        XUngrabKeyboard(key.display, key.time);
        XSync(key.display, False);
        if (grab->down) return GDK_FILTER_REMOVE;  // auto-repeat of a held key
        grab->down = true;
        self->watch_release();
        self->call_later(*grab, desktop::KeyState::Pressed);
        return GDK_FILTER_REMOVE;
      }
      if (!grab->down) continue;
      grab->down = false;
      self->call_later(*grab, desktop::KeyState::Released);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  // Runs the grab's handler from an idle callback, below GDK's own events.
  void call_later(const Grab& grab, desktop::KeyState state) {
    if (!grab.handler) return;
    auto* call = new std::pair<desktop::ShortcutHandler, desktop::KeyState>(grab.handler, state);
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<std::pair<desktop::ShortcutHandler, desktop::KeyState>*>(data);
          c->first(c->second);
          return G_SOURCE_REMOVE;
        },
        call,
        [](gpointer data) {
          delete static_cast<std::pair<desktop::ShortcutHandler, desktop::KeyState>*>(data);
        });
  }

  // While a combination is down, looks at the keyboard every kReleasePoll
  // and reports the release of its key.
  void watch_release() {
    if (release_timer_ != 0) return;
    release_timer_ = g_timeout_add(kReleasePollMs, &X11ShortcutPlugin::check_release, this);
  }

  static gboolean check_release(gpointer data) {
    auto* self = static_cast<X11ShortcutPlugin*>(data);
    GdkDisplay* display = gdk_display_get_default();
    bool any_down = false;
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
      Display* dpy = GDK_DISPLAY_XDISPLAY(display);
      char keys[32] = {};
      XQueryKeymap(dpy, keys);
      // Every event the server made before that answer is now in our
      // queue. A press still waiting there (an auto-repeat of the held key)
      // must be read first, or it would count as a new press once the key
      // reads as up: look again on the next tick.
      XSync(dpy, False);
      if (XPending(dpy) > 0 && self->deferred_checks_ < kMaxDeferredChecks) {
        ++self->deferred_checks_;
        return G_SOURCE_CONTINUE;
      }
      self->deferred_checks_ = 0;
      for (const auto& grab : self->grabs_) {
        if (!grab->down) continue;
        if (keys[grab->keycode / 8] & (1 << (grab->keycode % 8))) {
          any_down = true;
          continue;
        }
        grab->down = false;
        self->call_later(*grab, desktop::KeyState::Released);
      }
    }
    if (any_down) return G_SOURCE_CONTINUE;
    self->release_timer_ = 0;
    return G_SOURCE_REMOVE;
  }

  static constexpr guint kReleasePollMs = 30;
  static constexpr int kMaxDeferredChecks = 20;

  std::vector<std::unique_ptr<Grab>> grabs_;
  bool watching_ = false;
  int xi_opcode_ = -1;
  guint release_timer_ = 0;
  int deferred_checks_ = 0;
};

}  // namespace

std::unique_ptr<desktop::ShortcutPlugin> make_gtk_shortcut_plugin() {
  return std::make_unique<X11ShortcutPlugin>();
}

}  // namespace zendrik::shell
