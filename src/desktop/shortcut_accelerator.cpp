/*
 * Turns accelerator text such as "Ctrl+Shift+K" into modifier bits and one keysym name.
 * parse_accelerator lower-cases the text and splits it at "+", then passes every token but the
 * last to the modifier lookup and the last to the key lookup. Both lookups compare exactly, so
 * they rely on that lower-casing. The first token that doesn't fit ends the parse with a sentence
 * that quotes the whole text.
 */
#include "desktop/shortcut_accelerator.h"

#include "platform/text.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zendrik::desktop {
namespace {

std::optional<unsigned> modifier(std::string_view token) {
  static constexpr std::array<std::pair<std::string_view, unsigned>, 11> kModifiers{{
      {"shift", kModShift},
      {"control", kModControl},
      {"ctrl", kModControl},
      {"commandorcontrol", kModControl},
      {"cmdorctrl", kModControl},
      {"alt", kModAlt},
      {"option", kModAlt},
      {"super", kModSuper},
      {"command", kModSuper},
      {"cmd", kModSuper},
      {"meta", kModSuper},
  }};
  for (const auto& [name, bit] : kModifiers) {
    if (token == name) return bit;
  }
  return std::nullopt;
}

// Expects a lower-case token: a letter or digit is its own keysym name, so "K" typed by the user
// ends up as "k".
std::optional<std::string> key(std::string_view token) {
  if (token.size() == 1 &&
      ((token[0] >= 'a' && token[0] <= 'z') || (token[0] >= '0' && token[0] <= '9'))) {
    return std::string(token);
  }
  // A lone "f" was already taken as a letter above. With at most two digits after it, the number
  // cannot overflow.
  if (token.size() >= 2 && token.size() <= 3 && token[0] == 'f') {
    int number = 0;
    for (char c : token.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    // The leading-zero test refuses "f05", which would otherwise pass as F5; "f25" fails the
    // range.
    if (token[1] == '0' || number < 1 || number > 24) return std::nullopt;
    return fmt::format("F{}", number);
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kKeys{{
      {"space", "space"},    {"tab", "Tab"},          {"return", "Return"},
      {"enter", "Return"},   {"escape", "Escape"},    {"esc", "Escape"},
      {"up", "Up"},          {"arrowup", "Up"},       {"down", "Down"},
      {"arrowdown", "Down"}, {"left", "Left"},        {"arrowleft", "Left"},
      {"right", "Right"},    {"arrowright", "Right"}, {"home", "Home"},
      {"end", "End"},        {"pageup", "Page_Up"},   {"pagedown", "Page_Down"},
      {"insert", "Insert"},
  }};
  for (const auto& [name, keysym] : kKeys) {
    if (token == name) return std::string(keysym);
  }
  if (token == "delete") return std::string("Delete");
  if (token == "backspace") return std::string("BackSpace");
  return std::nullopt;
}

}  // namespace

[[nodiscard]] std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  const auto fail = [text](std::string_view reason) {
    return std::unexpected(
        fmt::format("Не удалось разобрать сочетание клавиш «{}»: {}", text, reason));
  };
  if (text.empty()) return fail("пустой текст");
  std::vector<std::string> tokens;
  std::size_t begin = 0;
  while (true) {
    const auto end = text.find('+', begin);
    // Nothing is trimmed here, so a token with a space around it matches no name. A trailing "+"
    // leaves an empty last token, reported below as a missing main key.
    tokens.push_back(platform::ascii_lower(
        text.substr(begin, end == std::string_view::npos ? end : end - begin)));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  Accelerator accelerator;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].empty()) return fail("пустая часть между знаками «+»");
    const auto bit = modifier(tokens[i]);
    if (!bit)
      return fail(
          fmt::format("«{}» не является модификатором (Shift, Control, Alt, Super)", tokens[i]));
    // Bits are OR-ed, so order and repeats don't matter: "ctrl+shift+k" and "shift+control+ctrl+k"
    // both give 1 | 2 = 3.
    accelerator.modifiers |= *bit;
  }
  const std::string& last = tokens.back();
  if (last.empty()) return fail("нет основной клавиши");
  // Catches "ctrl+shift", whose last token is a valid name but no main key, before the lookup
  // would call it unknown.
  if (modifier(last)) return fail("нет основной клавиши после модификаторов");
  auto main_key = key(last);
  if (!main_key) return fail(fmt::format("неизвестная клавиша «{}»", last));
  accelerator.keysym = std::move(*main_key);
  return accelerator;
}

}  // namespace zendrik::desktop
