// HTTP status codes as the program shows them to people.
#pragma once

#include <string>
#include <string_view>

namespace zendrik::http {

// The reason phrase of the IANA HTTP status code registry ("Not Found" for
// 404); "" for a code the registry does not name.
std::string_view reason_phrase(unsigned status);

// "404 Not Found"; a code without a reason phrase is shown as its number
// alone ("599").
std::string status_display(unsigned status);

}  // namespace zendrik::http
