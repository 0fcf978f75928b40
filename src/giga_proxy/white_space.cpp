#include "giga_proxy/white_space.h"

#include "platform/text.h"

namespace zendrik::giga_proxy {

std::size_t find_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Visible ASCII is never white space; skip it without decoding.
    if (byte > 0x20 && byte < 0x80) {
      ++i;
      continue;
    }
    const platform::Utf8Decoded d = platform::decode_utf8_at(text, i);
    if (d.well_formed && platform::is_unicode_white_space(d.code_point)) return i;
    i += d.length;
  }
  return std::string_view::npos;
}

}  // namespace zendrik::giga_proxy
