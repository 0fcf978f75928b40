// Unicode White_Space searches over UTF-8 text, for the translation rules
// that ask whether a piece of text holds any white space at all.
#pragma once

#include <cstddef>
#include <string_view>

namespace zendrik::giga_proxy {

// Byte offset of the first White_Space character in `text`, or npos.
// Bytes that are not well-formed UTF-8 never count as white space.
std::size_t find_white_space(std::string_view text);

inline bool has_white_space(std::string_view text) {
  return find_white_space(text) != std::string_view::npos;
}

}  // namespace zendrik::giga_proxy
