// The nesting pass that runs before the HTML parser. gumbo checks scopes by
// walking its whole stack of open elements, so a page of 100,000 nested
// elements costs it minutes. This pass follows the tags as the tokenizer
// does (quoted attribute values, comments, raw text), keeps an approximate
// stack of open elements and leaves out the start and end tags of elements
// opened beyond kMaxOpenElements, keeping everything between them: the text
// stays, the nesting stops where Chromium's parser stops nesting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::web_content {

inline constexpr std::size_t kMaxOpenElements = 512;

// The text with the nesting capped; nothing when no element was opened
// beyond the cap (the text is then used as it is).
std::optional<std::string> cap_nesting(std::string_view html);

}  // namespace zendrik::web_content
