// The message of an error answer from one of the maker's services.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace zendrik::auth {

// "{message} (HTTP {status})". The message is the first of the body's keys
// "message", "msg", "error_description", "error" that is present, when its
// value is a JSON string; otherwise (another type, null included, or no key
// present, or a body that is not an object) the fallback. Once a key is
// present the later ones are not consulted.
std::string api_error_message(std::string_view fallback, std::uint16_t status,
                              const boost::json::value& body);

}  // namespace zendrik::auth
