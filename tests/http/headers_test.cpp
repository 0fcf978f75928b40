/*
 * Checks the rules for header names and values, and the case-insensitive lookup and removal in a
 * header list. Each check returns an optional message, where no value means the header is
 * acceptable.
 */
#include "http/headers.h"

#include <gtest/gtest.h>

namespace zendrik::http {
namespace {

TEST(HeaderProblem, NamesTheHeaderNeverItsValue) {
  EXPECT_EQ(header_problem("X-Test", "a b\tc"), std::nullopt);
  EXPECT_EQ(header_problem("X-Empty", ""), std::nullopt);
  // The explicit length 3 matters: built from a plain literal, the view would end at the NUL and
  // hold just the valid value "a".
  for (std::string_view bad : {std::string_view("a\r\nInjected: yes"), std::string_view("a\nb"),
                               std::string_view("a\rb"), std::string_view("a\0b", 3)}) {
    auto problem = header_problem("X-Test", bad);
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("X-Test"), std::string::npos);
    EXPECT_EQ(problem->find("Injected"), std::string::npos);
  }
  for (std::string_view name : {"", "Bad Name", "Bad:Name", "X\r\nY", "Имя"}) {
    EXPECT_TRUE(header_problem(name, "v").has_value()) << name;
  }
  EXPECT_EQ(*header_problem("X\r\nY", "v"), "header name \"X\\x0d\\x0aY\" is not a valid token");
  EXPECT_TRUE(is_token("!#$%&'*+-.^_`|~09azAZ"));
}

TEST(HeaderList, LookupAndRemovalIgnoreCase) {
  Headers headers = {{"Cookie", "a"}, {"X", "1"}, {"cookie", "b"}};
  // With duplicates, lookup returns the first match, while removal takes out both.
  EXPECT_EQ(find_header(headers, "COOKIE"), "a");
  EXPECT_EQ(remove_header(headers, "cookie"), 2u);
  EXPECT_EQ(headers, (Headers{{"X", "1"}}));
}

}  // namespace
}  // namespace zendrik::http
