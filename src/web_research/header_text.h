// Which header values the web research reads: visible ASCII only, so a
// server cannot smuggle control or non-ASCII bytes into what is compared,
// stored or shown.
#pragma once

#include "http/headers.h"

#include <algorithm>
#include <string>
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

// The first value of the header when it is visible ASCII (blanks allowed),
// else empty.
inline std::string header_field(const http::Headers& headers, std::string_view name) {
  const auto value = http::find_header(headers, name);
  if (!value || !is_visible_ascii(*value, true)) return {};
  return std::string(*value);
}

}  // namespace zendrik::web_research
