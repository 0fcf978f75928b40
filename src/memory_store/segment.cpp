/*
 * Turns an account into one folder name by trimming blanks, mapping each character and trimming
 * dots, in that order; a result that is too long is refused, not shortened.
 */
#include "memory_store/segment.h"

#include "memory_store/utf8.h"
#include "platform/text.h"

namespace zendrik::memory_store {
namespace {

char segment_char(char32_t cp) {
  const bool keep = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
                    (cp >= '0' && cp <= '9') || cp == '-' || cp == '.' || cp == '@' || cp == '_';
  return keep ? static_cast<char>(cp) : '_';
}

}  // namespace

std::optional<std::string> safe_segment(std::string_view account) {
  std::string_view rest = platform::trim(account);
  std::string mapped;
  mapped.reserve(rest.size());
  while (!rest.empty()) {
    const Utf8Char c = next_char(rest);
    mapped.push_back(segment_char(c.cp));
    rest.remove_prefix(c.size);
  }
  // Inner dots stay: "..a b/c." is mapped to "..a_b_c." and ends as "a_b_c". An account of dots
  // alone finds no other character and is refused.
  const auto first = mapped.find_first_not_of('.');
  if (first == std::string::npos) return std::nullopt;
  const auto last = mapped.find_last_not_of('.');
  std::string segment = mapped.substr(first, last - first + 1);
  if (segment.size() > kMaxSegmentLength) return std::nullopt;
  return segment;
}

}  // namespace zendrik::memory_store
