// SHA-256 of a file or of bytes, as lower-case hexadecimal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::runtime_stand_in {

std::optional<std::string> sha256_file(const std::filesystem::path& file);
std::string sha256_bytes(std::string_view bytes);

}  // namespace zendrik::runtime_stand_in
