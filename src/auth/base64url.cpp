/*
 * Both decoders end in the strict platform codec; the tolerant one only trims the text first.
 */
#include "auth/base64url.h"

#include "platform/base64.h"

namespace zendrik::auth {

std::optional<std::string> decode_base64url_unpadded(std::string_view text) {
  auto decoded = platform::decode_base64(text, platform::Base64Alphabet::url_safe,
                                         platform::Base64Padding::absent);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::optional<std::string> decode_base64url_trailing_padding(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // "QQ==" and "QQ===" both arrive here as "QQ", while an '=' in the middle is still refused.
  return decode_base64url_unpadded(text);
}

}  // namespace zendrik::auth
