// Reading the distribution's name and version for the machine summary.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::runtime_manager {

// A field of an os-release style file: the rest of the first line that begins
// with the prefix (for example "NAME="), trimmed of Unicode White_Space and
// then of '"' characters at both ends. Lines end at LF; a CR before the LF is
// dropped. Nothing when the file cannot be read or is not UTF-8, when no line
// begins with the prefix, or when the first such line's value is empty (later
// lines are not examined).
std::optional<std::string> os_release_field(const std::filesystem::path& file,
                                            std::string_view prefix);

}  // namespace zendrik::runtime_manager
