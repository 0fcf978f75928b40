// Strict base64url (RFC 4648, section 5) decoding for the segments of access
// tokens. OpenSSL's decoder accepts padding, blanks and stray bits, which the
// token rules refuse; both decode on the strict codec of platform/base64.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zendrik::auth {

// Decodes unpadded base64url: only A-Z a-z 0-9 '-' '_' (so any '=' refuses),
// a length that is not 1 more than a multiple of 4, and zero bits beyond the
// last whole byte. Nothing when any rule is broken.
std::optional<std::string> decode_base64url_unpadded(std::string_view text);

// The same after removing every trailing '=' (padding is tolerated, but only
// at the end).
std::optional<std::string> decode_base64url_trailing_padding(std::string_view text);

}  // namespace zendrik::auth
