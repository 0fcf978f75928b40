// Header lists and the checks a request's headers must pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendrik::http {

// Name and value pairs in order; a name may repeat.
using Headers = std::vector<std::pair<std::string, std::string>>;

// True when the name is an HTTP token: one or more of the letters, digits and
// !#$%&'*+-.^_`|~.
bool is_token(std::string_view name);

// Why the header cannot be sent, or nothing when it can: a name that is not a
// token, or a value holding CR, LF or NUL (which would split the header in
// two). The text names the header, never its value.
std::optional<std::string> header_problem(std::string_view name, std::string_view value);

// ASCII case-insensitive equality, as header names compare.
bool same_name(std::string_view a, std::string_view b);

// The value of the first header of that name, if any.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// Removes every header of that name; gives how many went.
std::size_t remove_header(Headers& headers, std::string_view name);

}  // namespace zendrik::http
