// Writing values into TOML files read by other tools.
#pragma once

#include <string>
#include <string_view>

namespace zendrik {

// The text as a TOML basic string: wrapped in double quotes, with '\\' and '"'
// escaped, control characters that have a short escape written as \b \t \n
// \f \r, and the other U+0000-001F and U+007F written as \uXXXX (a basic
// string cannot hold them raw). Every other byte is kept as it is.
std::string toml_quote(std::string_view text);

}  // namespace zendrik
