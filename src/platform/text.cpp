#include "platform/text.h"

#include <cstdint>
#include <optional>

namespace zendrik::platform {
namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// Decodes one well-formed UTF-8 sequence at the start of `s`.
std::optional<Decoded> decode_one(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

// Decodes the last well-formed sequence of `s`, if its final bytes form one.
std::optional<Decoded> decode_last(std::string_view s) {
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    const auto d = decode_one(s.substr(s.size() - len));
    if (d && d->len == len) return d;
  }
  return std::nullopt;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto d = decode_one(bytes);
    if (!d) return false;
    bytes.remove_prefix(d->len);
  }
  return true;
}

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
    const auto d = decode_one(text);
    if (!d || !is_unicode_white_space(d->cp)) return text;
    text.remove_prefix(d->len);
  }
}

std::string_view trim_end(std::string_view text) {
  while (true) {
    const auto d = decode_last(text);
    if (!d || !is_unicode_white_space(d->cp)) return text;
    text.remove_suffix(d->len);
  }
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

bool is_blank(std::string_view text) {
  return trim_start(text).empty();
}

}  // namespace zendrik::platform
