/*
 * Turns a parsed JSON value's kind into the phrase that ends a refusal, as in "expected a string,
 * found null".
 */
#include "lib/command_types.h"

namespace zendrik {

std::string_view json_kind_name(const Json& value) {
  switch (value.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "a boolean";
    // Both storage forms of a whole number read alike to the user.
    case boost::json::kind::int64:
    case boost::json::kind::uint64: return "an integer";
    case boost::json::kind::double_: return "a floating-point number";
    case boost::json::kind::string: return "a string";
    case boost::json::kind::array: return "an array";
    case boost::json::kind::object: return "an object";
  }
  return "a value";
}

}  // namespace zendrik
