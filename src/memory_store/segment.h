// The folder name of an account's memory database.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::memory_store {

inline constexpr std::size_t kMaxSegmentLength = 160;

// The account with Unicode White_Space trimmed from both ends, each
// character then mapped to one ASCII character (letters, digits, '-', '.',
// '@' and '_' stay; everything else, inner blanks and non-ASCII included,
// becomes '_'), and dots trimmed from both ends. Nothing when the result is
// empty or longer than kMaxSegmentLength. The result never contains '/' and
// is never "." or "..", so it cannot leave the memory folder.
std::optional<std::string> safe_segment(std::string_view account);

}  // namespace zendrik::memory_store
