// Response bodies as text.
#pragma once

#include <string>
#include <string_view>

namespace zendrik::http {

// The bytes decoded as UTF-8 the lossy way: every maximal invalid subpart
// (a stray continuation byte, a sequence cut short, an overlong or surrogate
// start) becomes one U+FFFD; valid text comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

}  // namespace zendrik::http
