// Text helpers shared by every area: UTF-8 decoding, validity and lossy
// repair, cutting at a whole character, Unicode White_Space trimming, ASCII
// case folding and the full Unicode lower case. "Blank" and
// "trim" in this program always mean the Unicode White_Space property, never
// the C locale's isspace(); "lower case" of protocol text (schemes, hosts,
// header names, hex digits) always means ASCII only, whatever the locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zendrik::platform {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';
inline constexpr std::string_view kReplacementCharacterUtf8 = "\xEF\xBF\xBD";

// True for a UTF-8 continuation byte (10xxxxxx), which never starts a
// character. Every cut and every step through UTF-8 text outside these
// helpers goes through it (the wall check refuses the bare bit test).
constexpr bool is_utf8_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// One step of UTF-8 decoding. Well-formed means the Unicode table of
// well-formed byte sequences: no overlongs, no surrogates, nothing above
// U+10FFFF.
struct Utf8Decoded {
  // The code point, or U+FFFD when the bytes are ill-formed.
  char32_t code_point;
  // Bytes taken (at least 1): the whole sequence, or the maximal ill-formed
  // subpart (the longest start of a well-formed sequence, else the one byte
  // that starts none). Replacing each such subpart with one U+FFFD is the
  // Unicode and WHATWG decoders' rule.
  std::size_t length;
  bool well_formed;
  // Ill-formed only because the text ends inside a sequence that is
  // well-formed so far; more bytes could still complete it.
  bool cut_short;
};

// Decodes the sequence that starts at byte `at` (which must be inside the
// text).
Utf8Decoded decode_utf8_at(std::string_view text, std::size_t at);

// True when the bytes are well-formed UTF-8. Checked 32 bytes at a time
// where the processor has AVX2.
bool is_valid_utf8(std::string_view bytes);
// The same answer, one sequence at a time with an ASCII fast path of eight
// bytes per step: the path of processors without AVX2, and the measure the
// vector path is tested against.
bool is_valid_utf8_scalar(std::string_view bytes);

// The bytes decoded as UTF-8 the lossy way: every maximal ill-formed subpart
// (a stray continuation byte, a sequence cut short, an overlong or surrogate
// start) becomes one U+FFFD; valid text comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

// The longest start of the text that is at most `max_bytes` long and does
// not end inside a UTF-8 sequence: a character that would pass the limit is
// left out whole. Bytes that are not well-formed UTF-8 count one by one.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes);

// The first `max_chars` characters of the text, counted as the lossy
// decoder counts them: a well-formed sequence is one character, and so is
// each maximal ill-formed subpart (a stray byte, or a sequence cut short at
// the end of the text). `truncated` says whether anything was left out.
struct CutChars {
  std::string_view prefix;
  bool truncated;
};
CutChars cut_chars(std::string_view text, std::size_t max_chars);

// The number of characters in the text, counted as cut_chars counts them.
std::size_t count_chars(std::string_view text);

// The end of the text that keeps at most its last `max_bytes` bytes and does
// not start inside a character: the continuation bytes (10xxxxxx) right
// after the cut are left out with the character they belong to.
std::string_view cut_utf8_front(std::string_view text, std::size_t max_bytes);

// The first, or the last, `max_chars` characters of UTF-8 text, a character
// being a byte that is not a continuation byte (10xxxxxx) with the
// continuation bytes after it: on well-formed text, Unicode scalar values.
std::string_view first_chars(std::string_view text, std::size_t max_chars);
std::string_view last_chars(std::string_view text, std::size_t max_chars);

// The length of well-formed UTF-8 text in UTF-16 code units: what a web
// page's string of that text measures (a character above U+FFFF counts two).
std::size_t utf16_length(std::string_view utf8);

// Child output forwarded as whole UTF-8 characters: bytes come in pieces,
// and a character cut by the end of one piece waits for the next.
class WholeCharacters {
 public:
  // Adds a piece and gives the text to forward now ("" when nothing is
  // complete yet). The pending bytes go out whole, decoded by lossy_utf8,
  // when they are valid or hold an ill-formed sequence; when they only end
  // inside a character that more bytes could complete, that character stays
  // pending.
  std::string push(std::string_view bytes);
  // At the end of the output: the character still pending, decoded by
  // lossy_utf8 (so U+FFFD), or "" when none; the helper is empty again.
  std::string flush();
  // At the end of the output, for callers that drop an incomplete tail.
  void drop() { pending_.clear(); }

 private:
  std::string pending_;
};

// True for the 25 code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// The text without leading and trailing White_Space. Bytes that are not
// well-formed UTF-8 are never trimmed away.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// True when the text is empty or holds only White_Space.
bool is_blank(std::string_view text);

// 'A'..'Z' to 'a'..'z' (and back); every other byte unchanged.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// True when the texts are equal once ASCII letters are lower-cased.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The full Unicode lower case of the root locale (ICU): final sigma, and
// characters whose lower case is longer, such as U+0130, included. The UTF-8
// form first repairs ill-formed bytes as lossy_utf8 does.
std::u32string unicode_lower(std::u32string_view text);
std::string unicode_lower(std::string_view utf8);

// The text split at White_Space runs and joined with single spaces, nothing
// at either end: how the text of a page element reads on one line.
std::string collapse_white_space(std::string_view text);

}  // namespace zendrik::platform
