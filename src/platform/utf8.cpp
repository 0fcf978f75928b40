#include "platform/text.h"

#include <cstdint>
#include <cstring>

namespace zendrik::platform {

Utf8Decoded decode_utf8_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true, false};
  // The lead byte gives the length and the payload bits; it also narrows the
  // range of the second byte so that overlongs, surrogates and code points
  // above U+10FFFF are ill-formed at the first byte that proves it.
  std::size_t length = 0;
  char32_t cp = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k == text.size()) return {kReplacementCharacter, k, false, true};
    const unsigned char next = byte(at + k);
    if (next < low || next > high) return {kReplacementCharacter, k, false, false};
    cp = (cp << 6) | (next & 0x3F);
    low = 0x80, high = 0xBF;
  }
  return {cp, length, true, false};
}

namespace {

// The first byte at or after `at` that is not ASCII (or the end), taking
// eight bytes at a time where it can: most text is mostly ASCII.
std::size_t skip_ascii(std::string_view bytes, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (std::uint64_t word; at + sizeof word <= bytes.size(); at += sizeof word) {
    std::memcpy(&word, bytes.data() + at, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at;
}

}  // namespace

bool is_valid_utf8_scalar(std::string_view bytes) {
  std::size_t at = 0;
  while ((at = skip_ascii(bytes, at)) < bytes.size()) {
    // Two-byte characters (Cyrillic, Greek, most Latin accents) inline.
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead >= 0xC2 && lead <= 0xDF && at + 1 < bytes.size() &&
        (static_cast<unsigned char>(bytes[at + 1]) & 0xC0) == 0x80) {
      at += 2;
      continue;
    }
    const Utf8Decoded d = decode_utf8_at(bytes, at);
    if (!d.well_formed) return false;
    at += d.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t copied = 0;  // bytes before this are already in `out`
  std::size_t at = 0;
  while ((at = skip_ascii(bytes, at)) < bytes.size()) {
    const Utf8Decoded d = decode_utf8_at(bytes, at);
    if (!d.well_formed) {
      out.append(bytes.substr(copied, at - copied));
      out.append(kReplacementCharacterUtf8);
      copied = at + d.length;
    }
    at += d.length;
  }
  out.append(bytes.substr(copied));
  return out;
}

namespace {

// Where the character after the first `max_chars` starts, counting the bytes
// that begin a character (all but the continuation bytes 10xxxxxx) a block
// at a time, in a loop the compiler turns into vector code; the text's size
// when it has no more. Right only for well-formed text, where each such byte
// is one character.
std::size_t after_lead_bytes(std::string_view text, std::size_t max_chars) {
  constexpr std::size_t kBlock = 64;
  std::size_t at = 0;
  std::size_t count = 0;
  for (; at + kBlock <= text.size(); at += kBlock) {
    // As signed bytes, continuation bytes are -128 to -65.
    const auto* block = reinterpret_cast<const signed char*>(text.data() + at);
    unsigned leads = 0;
    for (std::size_t i = 0; i < kBlock; ++i) leads += block[i] >= -64 ? 1 : 0;
    if (count + leads > max_chars) break;
    count += leads;
  }
  for (; at < text.size(); ++at) {
    if (is_utf8_continuation(static_cast<unsigned char>(text[at]))) continue;
    if (count == max_chars) return at;
    ++count;
  }
  return text.size();
}

}  // namespace

CutChars cut_chars(std::string_view text, std::size_t max_chars) {
  // Every character takes at least one byte.
  if (text.size() <= max_chars) return {text, false};
  // Well-formed text, the usual case: the cut found by counting lead bytes
  // holds once the text before it is found well-formed (by the vector check).
  const std::size_t end = after_lead_bytes(text, max_chars);
  if (is_valid_utf8(text.substr(0, end))) return {text.substr(0, end), end < text.size()};
  // Otherwise each maximal ill-formed subpart is one character too.
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size(); ++count) {
    if (count == max_chars) return {text.substr(0, at), true};
    at += decode_utf8_at(text, at).length;
  }
  return {text, false};
}

std::size_t count_chars(std::string_view text) {
  if (is_valid_utf8(text)) {
    // Well-formed: one character per byte that is not a continuation byte,
    // counted in a loop the compiler turns into vector code.
    std::size_t count = 0;
    for (const char c : text) count += static_cast<signed char>(c) >= -64 ? 1 : 0;
    return count;
  }
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) at += decode_utf8_at(text, at).length;
  return count;
}

}  // namespace zendrik::platform
