// A byte scan over payload texts, which run to megabytes: the length of a
// string as the JSON writer escapes it, sixteen bytes at a time with SSE2
// (always present on x86-64). Their UTF-16 length is platform::utf16_length.
#pragma once

#include <cstddef>
#include <string_view>

namespace zendrik::agent_kernel {

// The string's length in compact JSON as to_json writes it, quotes
// included: '"', '\\' and \b \f \n \r \t take two bytes, other bytes below
// 0x20 six (\u00XX), every other byte one.
std::size_t json_string_size(std::string_view text);

}  // namespace zendrik::agent_kernel
