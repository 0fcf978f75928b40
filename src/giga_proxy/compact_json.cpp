/*
 * Chooses between two JSON writers by walking the value until the first double turns up; a value
 * without one is walked in full before it is written.
 */
#include "giga_proxy/compact_json.h"

#include "lib/json.h"

#include <boost/json/serialize.hpp>

namespace zendrik::giga_proxy {
namespace json = boost::json;

namespace {

// Integers do not count: {"a":[1,0.7]} gives true, {"a":[1,7]} gives false.
bool holds_double(const json::value& value) {
  switch (value.kind()) {
    case json::kind::double_: return true;
    case json::kind::array:
      for (const json::value& item : value.get_array()) {
        if (holds_double(item)) return true;
      }
      return false;
    case json::kind::object:
      for (const json::key_value_pair& member : value.get_object()) {
        if (holds_double(member.value())) return true;
      }
      return false;
    default: return false;
  }
}

}  // namespace

std::string write_compact(const json::value& value) {
  return holds_double(value) ? to_json(value) : json::serialize(value);
}

}  // namespace zendrik::giga_proxy
