// Walking UTF-8 text character by character (Unicode scalar values). Text
// here comes from JSON and is well-formed; a stray byte that is not counts
// as one character of its own, so nothing is ever skipped or merged.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zendrik::memory_store {

struct Utf8Char {
  char32_t cp;       // U+FFFD for a byte that starts no well-formed sequence
  std::size_t size;  // bytes taken, at least 1
};

// The character at the start of a non-empty text.
Utf8Char next_char(std::string_view text);

// The byte offset of every character start, plus text.size() at the end.
std::vector<std::size_t> char_offsets(std::string_view text);

}  // namespace zendrik::memory_store
