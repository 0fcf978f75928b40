// File names in git's C-quoted form. git writes a name between double
// quotes, with backslash escapes, when it holds a control character, a
// double quote or a backslash (bytes above 0x7F stay as they are once
// core.quotePath is off); patch headers must name such files the same way.
#pragma once

#include <string>
#include <string_view>

namespace zendrik::workbench {

// Whether git would quote the name.
bool git_name_needs_quotes(std::string_view name);

// The name as git writes it: unchanged when no quoting is needed, else
// "\"" + escapes + "\"" (\a \b \t \n \v \f \r \" \\, other control bytes
// as three octal digits).
std::string quote_git_name(std::string_view name);

// The inverse: a text that starts and ends with a double quote has its
// escapes undone (octal included); any other text comes back unchanged.
std::string unquote_git_name(std::string_view text);

}  // namespace zendrik::workbench
