// Byte scans over payload texts, which run to megabytes: the UTF-16 length
// of UTF-8 text and the length of a string as the JSON writer escapes it.
// Sixteen bytes at a time with SSE2 (always present on x86-64), eight at a
// time elsewhere.
#pragma once

#include <cstddef>
#include <string_view>

namespace zendrik::agent_kernel {

// UTF-16 code units, counted per lead byte: 1 below 0x80 and from 0xC0 to
// 0xEF, 2 from 0xF0 up, 0 for continuation bytes.
std::size_t utf16_length(std::string_view text);

// The string's length in compact JSON as to_json writes it, quotes
// included: '"', '\\' and \b \f \n \r \t take two bytes, other bytes below
// 0x20 six (\u00XX), every other byte one.
std::size_t json_string_size(std::string_view text);

}  // namespace zendrik::agent_kernel
