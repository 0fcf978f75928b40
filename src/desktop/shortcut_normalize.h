// The interface's spellings of a global shortcut, brought to the text the
// shortcut plug-in parses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zendrik::desktop {

// Nothing for no text, a blank text or "none" (any ASCII case, surrounding
// white space ignored). Otherwise the trimmed text with the macOS symbols
// and short names spelled out (⌘ Command, ⇧ Shift, ⌥ Alt, ⌃ Control,
// CmdOrCtrl CommandOrControl, Cmd Command, Ctrl Control, Option Alt; each
// case-sensitive, in that order) and every space removed.
std::optional<std::string> normalize_shortcut(std::optional<std::string_view> text);

}  // namespace zendrik::desktop
