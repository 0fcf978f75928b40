// Exact equality of two JSON values, as a permit binds the request it was
// issued for: objects with the same keys (in any order) and equal members,
// arrays element by element, strings byte by byte. Integers compare by
// value whatever their signedness (an int64 5 equals a uint64 5), while an
// integer never equals a floating-point number (5 is not 5.0).
#pragma once

#include <boost/json/value.hpp>

namespace zendrik::agent_tools {

bool json_equal(const boost::json::value& a, const boost::json::value& b);

}  // namespace zendrik::agent_tools
