#include "platform/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <optional>

namespace zendrik::platform {
namespace {

// The well-formed sequence at the start of `s`, if one starts there.
std::optional<Utf8Decoded> decode_first(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const Utf8Decoded d = decode_utf8_at(s, 0);
  if (!d.well_formed) return std::nullopt;
  return d;
}

// The last well-formed sequence of `s`, if its final bytes form one.
std::optional<Utf8Decoded> decode_last(std::string_view s) {
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    const auto d = decode_first(s.substr(s.size() - len));
    if (d && d->length == len) return d;
  }
  return std::nullopt;
}

}  // namespace

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  while (true) {
    const auto d = decode_first(text);
    if (!d || !is_unicode_white_space(d->code_point)) return text;
    text.remove_prefix(d->length);
  }
}

std::string_view trim_end(std::string_view text) {
  while (true) {
    const auto d = decode_last(text);
    if (!d || !is_unicode_white_space(d->code_point)) return text;
    text.remove_suffix(d->length);
  }
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

bool is_blank(std::string_view text) {
  return trim_start(text).empty();
}

std::size_t utf16_length(std::string_view utf8) {
  // Every character starts with one byte that is not a continuation byte;
  // a four-byte start is a pair of surrogates in UTF-16. Texts run to
  // megabytes (payloads, terminal output), so sixteen bytes at a time with
  // SSE2 (always present on x86-64): 16, less the continuation bytes
  // (10xxxxxx), plus the four-byte leads (0xF0 and up), counted per byte
  // lane for at most 255 blocks before they are summed.
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  std::size_t units = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const auto sum_bytes = [](__m128i counts) {
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  };
  const __m128i top_two = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i continuation = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i lead_floor = _mm_set1_epi8(static_cast<char>(0xEF));
  while (i + 16 <= utf8.size()) {
    __m128i minus = _mm_setzero_si128();
    __m128i plus = _mm_setzero_si128();
    std::size_t blocks = 0;
    for (; blocks < 255 && i + 16 <= utf8.size(); ++blocks, i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      minus = _mm_sub_epi8(minus, _mm_cmpeq_epi8(_mm_and_si128(x, top_two), continuation));
      // x >= 0xF0 (unsigned) exactly when max(x, 0xEF) != 0xEF.
      const __m128i at_most_ef = _mm_cmpeq_epi8(_mm_max_epu8(x, lead_floor), lead_floor);
      plus = _mm_sub_epi8(plus, _mm_andnot_si128(at_most_ef, _mm_set1_epi8(-1)));
    }
    units += 16 * blocks - sum_bytes(minus) + sum_bytes(plus);
  }
#endif
  for (; i < utf8.size(); ++i) {
    units += (bytes[i] & 0xC0) != 0x80 ? 1 : 0;
    units += bytes[i] >= 0xF0 ? 1 : 0;
  }
  return units;
}

std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // A sequence that crosses the limit starts at most three bytes before it,
  // at the first byte found going back that is not a continuation byte.
  const std::size_t earliest = max_bytes >= 3 ? max_bytes - 3 : 0;
  for (std::size_t start = max_bytes; start-- > earliest;) {
    if (is_utf8_continuation(text[start])) continue;
    const Utf8Decoded d = decode_utf8_at(text, start);
    if (d.well_formed && start + d.length > max_bytes) return text.substr(0, start);
    break;
  }
  return text.substr(0, max_bytes);
}

std::string_view cut_utf8_front(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t from = text.size() - max_bytes;
  while (from < text.size() && is_utf8_continuation(text[from])) ++from;
  return text.substr(from);
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (is_utf8_continuation(text[at])) continue;
    if (max_chars == 0) return text.substr(0, at);
    --max_chars;
  }
  return text;
}

std::string_view last_chars(std::string_view text, std::size_t max_chars) {
  std::size_t from = text.size();  // the start of the last character kept
  for (std::size_t at = text.size(); at-- > 0;) {
    if (is_utf8_continuation(text[at])) continue;
    if (max_chars == 0) return text.substr(from);
    --max_chars;
    from = at;
  }
  return text;
}

std::string WholeCharacters::push(std::string_view bytes) {
  pending_.append(bytes);
  const std::string_view text(pending_);
  std::size_t ready = text.size();
  for (std::size_t at = is_valid_utf8(text) ? text.size() : 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const Utf8Decoded d = decode_utf8_at(text, at);
    if (!d.well_formed) {
      // Only a character cut by the end waits; anything ill-formed sends all.
      if (d.cut_short && at + d.length == text.size()) ready = at;
      break;
    }
    at += d.length;
  }
  if (ready == 0) return {};
  std::string out = lossy_utf8(text.substr(0, ready));
  pending_.erase(0, ready);
  return out;
}

std::string WholeCharacters::flush() {
  std::string out = lossy_utf8(pending_);
  pending_.clear();
  return out;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Decoded decoded = decode_utf8_at(text, at);
    if (is_unicode_white_space(decoded.code_point)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(text.substr(at, decoded.length));
    }
    at += decoded.length;
  }
  return out;
}

}  // namespace zendrik::platform
