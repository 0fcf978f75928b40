/*
 * Rewrites a shortcut as the interface spells it into the names the accelerator parser knows, by
 * running a fixed list of text replacements over the trimmed input. For example, "Ctrl + Option +
 * K" becomes "Control+Alt+K".
 */
#include "desktop/shortcut_normalize.h"

#include <array>
#include <utility>

#include "platform/text.h"

namespace zendrik::desktop {
namespace {

// Continues after the inserted text, so a replacement is never searched again. `find` must not be
// empty, or the loop would not end.
void replace_all(std::string& text, std::string_view find, std::string_view with) {
  std::size_t at = 0;
  while ((at = text.find(find, at)) != std::string::npos) {
    text.replace(at, find.size(), with);
    at += with.size();
  }
}

}  // namespace

std::optional<std::string> normalize_shortcut(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = platform::trim(*text);
  if (trimmed.empty() || platform::equals_ignoring_ascii_case(trimmed, "none")) return std::nullopt;
  // The order matters: "CmdOrCtrl" is rewritten whole before "Cmd" and "Ctrl".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kSteps{{
      {"\u2318", "Command"},
      {"\u21E7", "Shift"},
      {"\u2325", "Alt"},
      {"\u2303", "Control"},
      {"CmdOrCtrl", "CommandOrControl"},
      {"Cmd", "Command"},
      {"Ctrl", "Control"},
      {"Option", "Alt"},
      {" ", ""},
  }};
  std::string out(trimmed);
  for (const auto& [find, with] : kSteps) replace_all(out, find, with);
  return out;
}

}  // namespace zendrik::desktop
