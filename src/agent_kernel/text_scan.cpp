/*
 * Computes the length of an escaped JSON string without building it: two quotes, one byte for each
 * input byte, and the extra bytes that escapes need from a table.
 */
#include "agent_kernel/text_scan.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zendrik::agent_kernel {

namespace {

constexpr auto kEscapeExtra = [] {
  std::array<unsigned char, 256> extra{};
  for (int b = 0; b < 0x20; ++b) extra[b] = 5;
  // Runs after the loop above, lowering the short control escapes from five extra bytes to one.
  for (const unsigned char b : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) extra[b] = 1;
  return extra;
}();

}  // namespace

std::size_t json_string_size(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = 2 + text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Blocks with no byte below 0x20, no '"' and no '\\' add nothing.
  const __m128i control_top = _mm_set1_epi8(0x1F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    // The unsigned minimum equals x just for bytes up to 0x1F, so UTF-8 bytes from 0x80 up are not
    // taken for control characters.
    const __m128i special =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, control_top), x),
                     _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
    if (_mm_movemask_epi8(special) == 0) continue;
    for (std::size_t j = i; j < i + 16; ++j) size += kEscapeExtra[bytes[j]];
  }
#endif
  // Counts the last 0 to 15 bytes, or the whole text without SSE2.
  for (; i < text.size(); ++i) size += kEscapeExtra[bytes[i]];
  return size;
}

}  // namespace zendrik::agent_kernel
