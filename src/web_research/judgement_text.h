// Text helpers of the date and type judgement shared by its files.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zendrik::web_research::verification {

// The first `count` words of the text, words being separated by runs of
// Unicode White_Space.
std::vector<std::string_view> leading_words(std::string_view text, std::size_t count);

// The Content-Type text as received up to its first ";" (its parameters
// left out), or the whole text when it has none.
std::string_view media_type_as_received(std::string_view content_type);

}  // namespace zendrik::web_research::verification
