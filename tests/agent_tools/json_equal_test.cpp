// Exact JSON equality: the comparison a job permit binds its request with.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <cstdint>

#include "agent_tools/json_equal.h"
#include "lib/json.h"

namespace zendrik::agent_tools {
namespace {

namespace json = boost::json;

// Reports bad JSON at once and goes on with null, so a typing error in a test shows up with its
// text.
json::value parsed(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::value();
}

TEST(JsonEqual, IntegersCompareByValueButNeverEqualFractions) {
  EXPECT_TRUE(json_equal(json::value(std::int64_t{5}), json::value(std::uint64_t{5})));
  EXPECT_TRUE(json_equal(json::value(std::uint64_t{5}), json::value(std::int64_t{5})));
  // Converted to unsigned, -1 becomes 18446744073709551615, the very maximum on the other side.
  // The sign must therefore be checked before the values are compared.
  EXPECT_FALSE(json_equal(json::value(std::int64_t{-1}),
                          json::value(std::numeric_limits<std::uint64_t>::max())));
  // The kind of number counts too: 5 and 5.0 are equal in value but still differ.
  EXPECT_FALSE(json_equal(json::value(5), json::value(5.0)));
  EXPECT_FALSE(json_equal(json::value(5.0), json::value(std::uint64_t{5})));
  EXPECT_TRUE(json_equal(json::value(0.5), json::value(0.5)));
}

TEST(JsonEqual, ObjectsMatchWhateverTheOrderAndDifferInAnyValue) {
  const auto a = parsed(R"({"path":"/p","x":[1,{"k":null}],"b":true})");
  EXPECT_TRUE(json_equal(a, parsed(R"({"b":true,"x":[1,{"k":null}],"path":"/p"})")));
  // Each text departs from `a` in one respect: a member missing, a value changed, null against 0,
  // array order, a trailing space, a renamed key. The last keeps the member count, so comparing
  // sizes is not enough.
  for (const char* other :
       {R"({"path":"/p","x":[1,{"k":null}]})", R"({"path":"/p","x":[1,{"k":null}],"b":false})",
        R"({"path":"/p","x":[1,{"k":0}],"b":true})", R"({"path":"/p","x":[{"k":null},1],"b":true})",
        R"({"path":"/p ","x":[1,{"k":null}],"b":true})",
        R"({"path":"/p","x":[1,{"k":null}],"c":true})"}) {
    EXPECT_FALSE(json_equal(a, parsed(other))) << other;
  }
}

}  // namespace
}  // namespace zendrik::agent_tools
