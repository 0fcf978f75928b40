/*
 * Steps through UTF-8 by decoding one character at a time at the front of the remaining text.
 */
#include "memory_store/utf8.h"

#include "platform/text.h"

namespace zendrik::memory_store {

Utf8Char next_char(std::string_view text) {
  const platform::Utf8Decoded d = platform::decode_utf8_at(text, 0);
  if (!d.well_formed) return {platform::kReplacementCharacter, 1};
  return {d.code_point, d.length};
}

std::vector<std::size_t> char_offsets(std::string_view text) {
  std::vector<std::size_t> offsets;
  offsets.reserve(text.size() + 1);
  std::size_t at = 0;
  while (at < text.size()) {
    offsets.push_back(at);
    // The size is at least 1 even for a malformed byte, so the loop always ends.
    at += next_char(text.substr(at)).size;
  }
  offsets.push_back(text.size());
  return offsets;
}

}  // namespace zendrik::memory_store
