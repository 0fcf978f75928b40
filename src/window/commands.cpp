/*
 * Binds the window command names to operations on the window that sent the command. Each handler
 * goes through on_caller, which asks the installed host for the window with the caller's label and
 * runs the handler's function on both; that function's result or error becomes the command's
 * answer. The mode command also works on the WindowModeState that register_states creates.
 */
#include "window/commands.h"

#include <atomic>
#include <memory>

#include "lib/state_registry.h"
#include "window/window_modes.h"

namespace zendrik::window {
namespace {

// Not owned: nothing here deletes the host, so it must outlive every use of this pointer.
std::atomic<WindowHost*> installed_host{nullptr};

// Runs `fn` on the caller's window, or fails when there is none.
template <class F>
auto on_caller(const Caller& caller, F fn)
    -> decltype(fn(std::declval<WindowHost&>(), std::declval<Window&>())) {
  WindowHost* host = window_host();
  auto w = host ? host->find(caller.window_label) : nullptr;
  // A missing host and an unknown label end in the same text.
  if (!w) return std::unexpected("window not found: " + caller.window_label);
  return fn(*host, *w);
}

}  // namespace

void set_window_host(WindowHost* host) {
  installed_host.store(host);
}

WindowHost* window_host() {
  return installed_host.load();
}

void register_states(StateRegistry& states) {
  states.manage(std::make_shared<WindowModeState>());
}

void register_commands(CommandTable& table) {
  table.sync("window_minimize", [](const Caller& caller) {
    return on_caller(caller, [](WindowHost&, Window& w) { return w.minimize(); });
  });
  table.sync("window_close", [](const Caller& caller) {
    return on_caller(caller, [](WindowHost&, Window& w) { return w.close(); });
  });
  table.sync("window_start_dragging", [](const Caller& caller) {
    return on_caller(caller, [](WindowHost&, Window& w) { return w.start_dragging(); });
  });
  table.sync("window_toggle_maximize", [](const Caller& caller) {
    return on_caller(caller, [](WindowHost&, Window& w) -> VoidResult {
      // If the state can't be read, the window is left as it is.
      const auto maximized = w.is_maximized();
      if (!maximized) return std::unexpected(maximized.error());
      return *maximized ? w.unmaximize() : w.maximize();
    });
  });
  table.sync("window_is_maximized", [](const Caller& caller) {
    return on_caller(caller, [](WindowHost&, Window& w) { return w.is_maximized(); });
  });
  table.sync("window_is_fullscreen", [](const Caller& caller) {
    return on_caller(caller, [](WindowHost&, Window& w) { return w.is_fullscreen(); });
  });
  table.sync("window_set_mode",
             [](const Caller& caller, std::string mode, std::shared_ptr<WindowModeState> modes) {
               // The captured references stay valid because on_caller runs the function before it
               // returns.
               return on_caller(caller, [&](WindowHost& host, Window& w) {
                 return set_window_mode(modes, host, w, mode);
               });
             });
}

}  // namespace zendrik::window
