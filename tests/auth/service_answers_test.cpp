// Reading the maker's service answers: error messages and text values.
#include "auth/api_error.h"
#include "auth/json_strings.h"
#include "lib/json.h"

#include <gtest/gtest.h>
#include <boost/json/value.hpp>

namespace zendrik::auth {
namespace {

// Text that does not parse fails the test but does not stop it: the caller goes on with JSON null.
boost::json::value json_of(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(nullptr);
}

// "message" is looked at before "msg" and "error", and "error_description" before "error". The
// first key present ends the search even if its value is unusable: with message 5 and msg "x" the
// fallback is used, not "x". An empty string is usable and leaves only the status.
TEST(ApiErrorMessage, FirstPresentKeyDecides) {
  struct Row {
    const char* body;
    const char* expected;
  } rows[] = {
      {R"({"message":null,"error":"e"})", "Fallback (HTTP 401)"},
      {R"({"message":"m: n","msg":"x"})", "m: n (HTTP 401)"},
      {R"({"msg":"short"})", "short (HTTP 401)"},
      {R"({"error":"e","error_description":"described"})", "described (HTTP 401)"},
      {R"({"error":"e"})", "e (HTTP 401)"},
      {R"({"message":5,"msg":"x"})", "Fallback (HTTP 401)"},
      {R"({"error":{"message":"deep"}})", "Fallback (HTTP 401)"},
      {R"({"other":"x"})", "Fallback (HTTP 401)"},
      {R"(["message"])", "Fallback (HTTP 401)"},
      {R"("message")", "Fallback (HTTP 401)"},
      {R"({"message":""})", " (HTTP 401)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    EXPECT_EQ(api_error_message("Fallback", 401, json_of(row.body)), row.expected);
  }
  // The largest 16-bit status is printed in full, and a body of null gives the fallback.
  EXPECT_EQ(api_error_message("F", 65535, nullptr), "F (HTTP 65535)");
}

TEST(FirstString, FirstNonBlankUntrimmed) {
  using S = std::optional<std::string>;
  // Blank entries are skipped, but the chosen one is returned as it is, so " x " below keeps its
  // blanks.
  EXPECT_EQ(first_string({S(" "), S("ab")}), "ab");
  EXPECT_EQ(first_string({std::nullopt, S("\u3000\u00a0"), S(" x "), S("y")}), " x ");
  // U+200B ZERO WIDTH SPACE is not White_Space, so it counts as text.
  EXPECT_EQ(first_string({S("\t\n"), S("\u200b")}), "\u200b");
  EXPECT_EQ(first_string({S(""), S("\r\n\u2028"), std::nullopt}), std::nullopt);
  EXPECT_EQ(first_string({}), std::nullopt);
  // The same function takes a list built at run time, not only a braced one.
  std::vector<S> list = {std::nullopt, S("v")};
  EXPECT_EQ(first_string(list), "v");
}

TEST(NestedString, FollowsObjectsOnly) {
  // A path succeeds only if each step but the last is an object and the last value is a string.
  // Numbers, null, objects and array elements give nullopt, and "0" does not index an array.
  boost::json::value v = json_of(R"({"a":{"b":"x","n":5,"z":null,"arr":["y"]},"s":"top"})");
  struct Row {
    std::initializer_list<std::string_view> keys;
    std::optional<std::string> expected;
  } rows[] = {
      {{"a", "b"}, "x"},
      {{"s"}, "top"},
      {{"a"}, std::nullopt},
      {{"a", "b", "c"}, std::nullopt},
      {{"a", "missing"}, std::nullopt},
      {{"a", "n"}, std::nullopt},
      {{"a", "z"}, std::nullopt},
      {{"a", "arr", "0"}, std::nullopt},
      {{"missing", "b"}, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(nested_string(v, row.keys), row.expected);
  // With no keys the value itself is the result, provided it is a string.
  EXPECT_EQ(nested_string(json_of(R"("plain")"), {}), "plain");
}

}  // namespace
}  // namespace zendrik::auth
