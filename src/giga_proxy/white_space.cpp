#include "giga_proxy/white_space.h"

#include "platform/text.h"

namespace zendrik::giga_proxy {

std::size_t find_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // ASCII letters and digits and UTF-8 continuation bytes never start a
    // white-space character; skip them without decoding.
    if (byte > 0x20 && byte < 0x80) continue;
    if (byte >= 0x80 && byte < 0xC0) continue;
    std::string_view rest = text.substr(i);
    if (platform::trim_start(rest).size() != rest.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace zendrik::giga_proxy
