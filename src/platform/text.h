// Text helpers shared by every area: UTF-8 validity and Unicode White_Space
// trimming. "Blank" and "trim" in this program always mean the Unicode
// White_Space property, never the C locale's isspace().
#pragma once

#include <string_view>

namespace zendrik::platform {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// True for the 25 code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// The text without leading and trailing White_Space. Bytes that are not
// well-formed UTF-8 are never trimmed away.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// True when the text is empty or holds only White_Space.
bool is_blank(std::string_view text);

}  // namespace zendrik::platform
