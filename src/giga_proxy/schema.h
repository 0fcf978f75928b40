// Reduction of arbitrary JSON Schema fragments to the subset GigaChat
// accepts in function descriptions: "type", "description", "enum", "items",
// "properties" and "required".
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace zendrik::giga_proxy {

// The reduced form of one schema fragment. Any value is accepted; a value
// that is not an object stands for a string schema. Never fails. Recursion
// follows the nesting of the input, which parse_json bounds.
boost::json::object giga_schema(const boost::json::value& schema);

// A function's parameter schema as GigaChat receives it: the reduction with
// "type" forced to "object" and "properties" always present. `schema` is
// null when the function description has no "parameters" member at all.
boost::json::object giga_parameters(const boost::json::value* schema);

// The same for a caller that owns the schema: `schema` becomes the result,
// reusing the input's strings and containers instead of copying them.
void reduce_parameters_in_place(boost::json::value& schema);

}  // namespace zendrik::giga_proxy
