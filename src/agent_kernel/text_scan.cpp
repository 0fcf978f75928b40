#include "agent_kernel/text_scan.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zendrik::agent_kernel {

namespace {

std::size_t utf16_units(unsigned char byte) {
  if (byte < 0x80 || (byte >= 0xC0 && byte <= 0xEF)) return 1;
  return byte >= 0xF0 ? 2 : 0;
}

constexpr auto kEscapeExtra = [] {
  std::array<unsigned char, 256> extra{};
  for (int b = 0; b < 0x20; ++b) extra[b] = 5;
  for (const unsigned char b : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) extra[b] = 1;
  return extra;
}();

#if defined(__SSE2__)

// Sums the bytes of a vector of per-byte counts.
std::size_t sum_bytes(__m128i counts) {
  const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
  return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

#endif

}  // namespace

std::size_t utf16_length(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t units = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Per 16 bytes: 16, less the continuation bytes (10xxxxxx), plus the
  // four-byte leads (0xF0 and up). Counts gather per byte lane for at most
  // 255 blocks before they are summed.
  const __m128i top_two = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i continuation = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i lead_floor = _mm_set1_epi8(static_cast<char>(0xEF));
  while (i + 16 <= text.size()) {
    __m128i minus = _mm_setzero_si128();
    __m128i plus = _mm_setzero_si128();
    std::size_t blocks = 0;
    for (; blocks < 255 && i + 16 <= text.size(); ++blocks, i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      minus = _mm_sub_epi8(minus, _mm_cmpeq_epi8(_mm_and_si128(x, top_two), continuation));
      // x >= 0xF0 (unsigned) exactly when max(x, 0xEF) != 0xEF.
      const __m128i at_most_ef = _mm_cmpeq_epi8(_mm_max_epu8(x, lead_floor), lead_floor);
      plus = _mm_sub_epi8(plus, _mm_andnot_si128(at_most_ef, _mm_set1_epi8(-1)));
    }
    units += 16 * blocks - sum_bytes(minus) + sum_bytes(plus);
  }
#endif
  for (; i < text.size(); ++i) units += utf16_units(bytes[i]);
  return units;
}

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
    const __m128i special =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, control_top), x),
                     _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
    if (_mm_movemask_epi8(special) == 0) continue;
    for (std::size_t j = i; j < i + 16; ++j) size += kEscapeExtra[bytes[j]];
  }
#endif
  for (; i < text.size(); ++i) size += kEscapeExtra[bytes[i]];
  return size;
}

}  // namespace zendrik::agent_kernel
