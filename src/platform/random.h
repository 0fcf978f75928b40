// Secure random text for tokens, states and private names.
#pragma once

#include <cstddef>
#include <string>

namespace zendrik::platform {

// `count` bytes from the operating system's secure random source, as
// unpadded URL-safe base64: ceil(4n / 3) characters, never "+", "/" or "=".
// 24 bytes give 32 characters, 32 bytes 43. A failing source (anything but
// an interruption) aborts the process: there is nothing secure to fall back
// to.
std::string base64_url_random(std::size_t count);

// `count` bytes from the same source as lowercase hexadecimal digits
// (2 * count characters).
std::string random_hex(std::size_t count);

}  // namespace zendrik::platform
