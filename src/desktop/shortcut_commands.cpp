/*
 * Replaces the registered global shortcuts with the pair from the interface. The command fetches
 * the installed plug-in and the default actions and hands them to set_shortcuts, which clears the
 * old grabs, normalises both texts, registers them and stores the result in DesktopState. Handlers
 * run later, on a key press, so whatever they capture has to live on after the command returns.
 */
#include "desktop/shortcut_commands.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include <boost/json/value.hpp>

#include "desktop/shortcut_normalize.h"
#include "window/window_modes.h"

namespace zendrik::desktop {
namespace {

// Not owned: storing another pointer deletes nothing, so the installer keeps the plug-in alive
// while it is set.
std::atomic<ShortcutPlugin*> installed_plugin{nullptr};

// Runs `action` on each press; releases do nothing.
ShortcutHandler on_press(std::function<void()> action) {
  return [action = std::move(action)](KeyState state) {
    // Calling an empty std::function would throw, so an unset action is skipped.
    if (state == KeyState::Pressed && action) action();
  };
}

}  // namespace

void set_shortcut_plugin(ShortcutPlugin* plugin) {
  installed_plugin.store(plugin);
}
ShortcutPlugin* shortcut_plugin() {
  return installed_plugin.load();
}

[[nodiscard]] std::expected<bool, std::string> set_shortcuts(ShortcutPlugin* plugin,
                                                             DesktopState& state,
                                                             const ShortcutsPayload& payload,
                                                             ShortcutActions actions) {
  // Clearing comes first because a combination still registered from the last call would be
  // refused as taken. If clearing fails, the stored list stays as it was.
  if (plugin) {
    if (auto cleared = plugin->unregister_all(); !cleared) return std::unexpected(cleared.error());
  }
  const auto quick = normalize_shortcut(payload.quick_access_shortcut);
  const auto voice = normalize_shortcut(payload.voice_shortcut);
  const auto register_one = [plugin](const std::string& text,
                                     ShortcutHandler handler) -> std::expected<void, std::string> {
    // Tested per registration, so without a plug-in a payload with both shortcuts blank still
    // succeeds and stores an empty list.
    if (!plugin) return std::unexpected(std::string(kNoShortcutDisplayText));
    return plugin->register_shortcut(text, std::move(handler));
  };

  std::vector<std::string> registered;
  if (quick) {
    if (auto done = register_one(*quick, on_press(actions.quick_access)); !done) {
      return std::unexpected(done.error());
    }
    registered.push_back(*quick);
  }
  // One key combination is registered once: an equal voice text acts as
  // the quick-access shortcut.
  if (voice && std::find(registered.begin(), registered.end(), *voice) == registered.end()) {
    if (auto done = register_one(*voice, on_press(actions.voice)); !done) {
      return std::unexpected(done.error());
    }
    registered.push_back(*voice);
  }

  // Locked only after the plug-in calls, so the lock isn't held while keys are grabbed.
  auto list = state.shortcuts.lock();
  if (!list) return std::unexpected(std::string(list.error().text()));
  **list = std::move(registered);
  return true;
}

ShortcutActions default_shortcut_actions(AppHandle& app) {
  // The voice handler keeps this pointer, so the application must outlive the registered
  // shortcuts.
  AppHandle* handle = &app;
  return {
      [] { window::toggle_quick_access_window(); },
      [handle] {
        window::show_main_window();
        try {
          handle->events().emit(kVoiceShortcutEvent, boost::json::value(nullptr));
        } catch (...) {
          // A failed emit is ignored: the handler never fails towards anyone.
        }
      },
  };
}

void register_shortcut_commands(CommandTable& table) {
  table.sync("desktop_shortcuts_set",
             [](AppHandle& app, ShortcutsPayload payload,
                std::shared_ptr<DesktopState> state) -> std::expected<bool, std::string> {
               return set_shortcuts(shortcut_plugin(), *state, payload,
                                    default_shortcut_actions(app));
             });
}

}  // namespace zendrik::desktop
