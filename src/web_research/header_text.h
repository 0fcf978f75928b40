// Which header values the web research reads: visible ASCII only, so a
// server cannot smuggle control or non-ASCII bytes into what is compared,
// stored or shown.
#pragma once

#include <algorithm>
#include <string_view>

namespace zendrik::web_research {

// Every byte visible ASCII (0x21-0x7E), or, when `blanks_allowed`, also a
// space or a tab.
inline bool is_visible_ascii(std::string_view value, bool blanks_allowed) {
  return std::ranges::all_of(value, [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F) return true;
    return blanks_allowed && (c == ' ' || c == '\t');
  });
}

}  // namespace zendrik::web_research
