// Dictation: native dictation exists only on macOS and Windows. Here the
// three commands keep their names and arguments, so the command table is
// the same on every platform, and each answers one fixed refusal that the
// interface shows as the voice input's error.
#pragma once

#include <string_view>

#include "lib/command_table.h"

namespace zendrik::desktop {

inline constexpr std::string_view kDictationUnavailableText =
    "Нативная диктовка доступна на macOS и Windows";

// The commands' managed state. It holds nothing on this platform; the
// commands take it so their signatures match the other platforms.
struct DictationState {
  static constexpr std::string_view kStateName = "DictationState";
};

// dictation_devices, dictation_start and dictation_stop.
void register_dictation_commands(CommandTable& table);

}  // namespace zendrik::desktop
