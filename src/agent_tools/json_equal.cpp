/*
 * Walks two JSON values in step and stops at the first difference. Integers are settled before the
 * kinds are compared, because the library stores them in two kinds; other pairs must share a kind
 * before their contents are looked at.
 */
#include "agent_tools/json_equal.h"

#include <cstdint>

namespace zendrik::agent_tools {

namespace json = boost::json;

namespace {

bool is_integer(const json::value& v) {
  return v.is_int64() || v.is_uint64();
}

bool integers_equal(const json::value& a, const json::value& b) {
  if (a.is_int64() && b.is_int64()) return a.get_int64() == b.get_int64();
  if (a.is_uint64() && b.is_uint64()) return a.get_uint64() == b.get_uint64();
  // One side is int64 and the other uint64, in either order. The sign is checked before the cast,
  // as -1 would otherwise become 18446744073709551615 and equal that unsigned number.
  const std::int64_t signed_one = a.is_int64() ? a.get_int64() : b.get_int64();
  const std::uint64_t unsigned_one = a.is_uint64() ? a.get_uint64() : b.get_uint64();
  return signed_one >= 0 && static_cast<std::uint64_t>(signed_one) == unsigned_one;
}

}  // namespace

bool json_equal(const json::value& a, const json::value& b) {
  if (is_integer(a) && is_integer(b)) return integers_equal(a, b);
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::kind::null: return true;
    case json::kind::bool_: return a.get_bool() == b.get_bool();
    case json::kind::double_: return a.get_double() == b.get_double();
    case json::kind::string: return a.get_string() == b.get_string();
    case json::kind::array: {
      const auto& x = a.get_array();
      const auto& y = b.get_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!json_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case json::kind::object: {
      const auto& x = a.get_object();
      const auto& y = b.get_object();
      if (x.size() != y.size()) return false;
      // With equal sizes and unique keys one direction is enough: once each key of x is found in
      // y, y has none left over.
      for (const auto& member : x) {
        const auto* other = y.if_contains(member.key());
        if (!other || !json_equal(member.value(), *other)) return false;
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace zendrik::agent_tools
