/*
 * Builds valid UTF-8 in a single pass: input that already validates is copied whole, otherwise
 * each lead byte fixes how many continuation bytes may follow.
 */
#include "http/body_text.h"

#include "platform/text.h"

namespace zendrik::http {

std::string lossy_utf8(std::string_view bytes) {
  if (platform::is_valid_utf8(bytes)) return std::string(bytes);
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    unsigned char lead = at(i);
    if (lead < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    // Counts the bytes accepted so far, lead included, so it is at least 1 and the outer loop
    // moves on even at a stray byte. For E2 82 41, need is 2 and 41 fails the check: len stays 2,
    // one U+FFFD stands for E2 82, and 41 is read next as a lead.
    std::size_t len = 1;
    while (len <= need && i + len < bytes.size()) {
      unsigned char c = at(i + len);
      bool ok = len == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++len;
    }
    if (need > 0 && len == need + 1) {
      out.append(bytes.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += len;
  }
  return out;
}

}  // namespace zendrik::http
