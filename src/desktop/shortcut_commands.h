// desktop_shortcuts_set: the quick-access and voice shortcuts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "desktop/desktop_state.h"
#include "desktop/shortcut_plugin.h"
#include "lib/command_table.h"

namespace zendrik::desktop {

inline constexpr std::string_view kVoiceShortcutEvent = "desktop:voice-shortcut";

struct ShortcutsPayload {
  static constexpr std::string_view kRecordName = "ShortcutsPayload";
  std::optional<std::string> quick_access_shortcut;
  std::optional<std::string> voice_shortcut;
  static constexpr auto record_fields() {
    return std::tuple{field("quickAccessShortcut", &ShortcutsPayload::quick_access_shortcut),
                      field("voiceShortcut", &ShortcutsPayload::voice_shortcut)};
  }
};

// What pressing each shortcut does; the command's defaults toggle the main
// window and show it then emit kVoiceShortcutEvent.
struct ShortcutActions {
  std::function<void()> quick_access;
  std::function<void()> voice;
};

// Unregisters everything, then registers the normalised quick-access and
// voice accelerators (an equal voice text is registered once, as quick
// access) and records them in `state`. Answers true or the plug-in's text.
[[nodiscard]] std::expected<bool, std::string> set_shortcuts(ShortcutPlugin* plugin,
                                                             DesktopState& state,
                                                             const ShortcutsPayload& payload,
                                                             ShortcutActions actions);

// The default actions for the application `app`.
ShortcutActions default_shortcut_actions(AppHandle& app);

void register_shortcut_commands(CommandTable& table);

}  // namespace zendrik::desktop
