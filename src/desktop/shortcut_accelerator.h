// The global-shortcut plug-in's accelerator grammar: "+"-separated tokens,
// modifiers first and exactly one main key last, compared without regard to
// letter case.
//
// Modifiers: Shift; Control (Ctrl); Alt (Option); Super, with Command, Cmd
// and Meta as its other names; CommandOrControl (CmdOrCtrl) is Control.
// Keys: letters, digits, F1-F24, Space, Tab, Return (Enter), Escape (Esc),
// the arrows (Up or ArrowUp, …), Home, End, PageUp, PageDown, Insert,
// Delete and Backspace.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zendrik::desktop {

enum ShortcutModifier : unsigned {
  kModShift = 1u << 0,
  kModControl = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
};

// One key combination. Two spellings of the same combination compare equal.
struct Accelerator {
  unsigned modifiers = 0;  // ShortcutModifier bits
  std::string keysym;      // the X keysym name of the main key ("k", "F5", "space")
  bool operator==(const Accelerator&) const = default;
};

// The combination, or a Russian sentence naming what is wrong.
[[nodiscard]] std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

}  // namespace zendrik::desktop
