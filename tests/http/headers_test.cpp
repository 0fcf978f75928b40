#include "http/headers.h"
#include "http/body_text.h"

#include <gtest/gtest.h>

namespace zendrik::http {
namespace {

TEST(HeaderProblem, NamesTheHeaderNeverItsValue) {
  EXPECT_EQ(header_problem("X-Test", "a b\tc"), std::nullopt);
  EXPECT_EQ(header_problem("X-Empty", ""), std::nullopt);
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
  EXPECT_EQ(find_header(headers, "COOKIE"), "a");
  EXPECT_EQ(remove_header(headers, "cookie"), 2u);
  EXPECT_EQ(headers, (Headers{{"X", "1"}}));
}

TEST(LossyUtf8, OneReplacementPerMaximalInvalidSubpart) {
  struct Row {
    std::string_view bytes;
    std::string_view text;
  } rows[] = {
      {"plain", "plain"},
      {"\xD0\x9F", "\xD0\x9F"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xE2\x82", "\uFFFD"},  // a character cut short
      {"\xE2\x82"
       "x",
       "\uFFFD"
       "x"},
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong: two subparts
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\x80\x80", "\uFFFD\uFFFD"},
  };
  for (const Row& row : rows) EXPECT_EQ(lossy_utf8(row.bytes), row.text);
}

}  // namespace
}  // namespace zendrik::http
