// The compact JSON text the translation sends on.
#pragma once

#include <boost/json/value.hpp>

#include <string>

namespace zendrik::giga_proxy {

// Compact JSON text of `value`, members in their stored order. Values
// without doubles go through Boost.JSON's serializer (the fast path for
// stream lines); values with doubles through lib/json.h's writer, whose
// shortest round-trip form ("0.7") reads better than Boost's ("7E-1").
std::string write_compact(const boost::json::value& value);

}  // namespace zendrik::giga_proxy
