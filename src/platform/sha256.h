// SHA-256 digests as the program writes them.
#pragma once

#include <string>
#include <string_view>

namespace zendrik::platform {

// Lower-case hexadecimal SHA-256 of the bytes (64 characters).
std::string sha256_hex(std::string_view bytes);

}  // namespace zendrik::platform
