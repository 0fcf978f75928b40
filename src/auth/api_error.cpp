/*
 * Builds one line of error text from a service's JSON answer, taking the wording from the body
 * where it can and adding the HTTP status.
 */
#include "auth/api_error.h"

#include <fmt/format.h>
#include <boost/json/value.hpp>

namespace zendrik::auth {

std::string api_error_message(std::string_view fallback, std::uint16_t status,
                              const boost::json::value& body) {
  std::string_view message = fallback;
  if (const boost::json::object* object = body.if_object()) {
    for (std::string_view key : {"message", "msg", "error_description", "error"}) {
      const boost::json::value* found = object->if_contains(key);
      if (found == nullptr) continue;
      if (const boost::json::string* text = found->if_string()) message = *text;
      // The break stands outside the string test: {"message": null, "error": "x"} gives the
      // fallback, not "x".
      break;
    }
  }
  return fmt::format("{} (HTTP {})", message, status);
}

}  // namespace zendrik::auth
