/*
 * Checks how a request is rewritten when a redirect is followed, and which statuses and Location
 * values qualify. The rules edit the request in place from the status and the two parsed URLs. The
 * tests therefore start from one shared header list and look at what is left of it afterwards.
 */
#include "http/redirect.h"
#include "http/url.h"

#include <gtest/gtest.h>

namespace zendrik::http {
namespace {

const Headers kSent = {{"Authorization", "Bearer t"},
                       {"Proxy-Authorization", "Basic p"},
                       {"Cookie", "c=1"},
                       {"Content-Type", "text/plain"},
                       {"Content-Length", "4"},
                       {"X-Keep", "k"}};

// In these rows the body and its two content headers are dropped exactly when the method changes.
// For example, 302 turns POST into GET without a body but leaves PUT and its body alone, while 303
// turns PUT into GET as well.
TEST(RedirectRules, MethodChanges) {
  struct Row {
    int status;
    const char* method;
    const char* next_method;
    bool body_kept;
  } rows[] = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false}, {302, "PUT", "PUT", true},
      {303, "POST", "GET", false}, {303, "PUT", "GET", false},  {303, "HEAD", "HEAD", true},
      {307, "POST", "POST", true}, {308, "POST", "POST", true}, {301, "DELETE", "DELETE", true},
  };
  auto from = parse_url("http://a.example/x").value();
  auto to = parse_url("http://a.example/y").value();
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.status << " " << row.method);
    RedirectedRequest request{row.method, kSent, "body"};
    apply_redirect_rules(request, row.status, from, to);
    EXPECT_EQ(request.method, row.next_method);
    EXPECT_EQ(request.body.has_value(), row.body_kept);
    EXPECT_EQ(find_header(request.headers, "Content-Type").has_value(), row.body_kept);
    EXPECT_EQ(find_header(request.headers, "Content-Length").has_value(), row.body_kept);
    EXPECT_EQ(find_header(request.headers, "Authorization"), "Bearer t");  // same origin
  }
}

TEST(RedirectRules, AnotherOriginLosesCredentials) {
  auto from = parse_url("http://a.example/x").value();
  // Each URL differs from the first in one written part: host, scheme, then port. One difference
  // is enough to make it another origin.
  for (const char* other : {"http://b.example/x", "https://a.example/x", "http://a.example:81/x"}) {
    SCOPED_TRACE(other);
    RedirectedRequest request{"GET", kSent, std::nullopt};
    apply_redirect_rules(request, 307, from, parse_url(other).value());
    EXPECT_FALSE(find_header(request.headers, "Authorization"));
    EXPECT_FALSE(find_header(request.headers, "proxy-authorization"));
    EXPECT_FALSE(find_header(request.headers, "Cookie"));
    EXPECT_EQ(find_header(request.headers, "X-Keep"), "k");
  }
  RedirectedRequest same{"GET", kSent, std::nullopt};
  // Scheme and host compare without regard to case, and port 80 is the default for http, so this
  // is still the same origin and no header may be lost.
  apply_redirect_rules(same, 302, from, parse_url("HTTP://A.example:80/other").value());
  EXPECT_EQ(same.headers, kSent);
}

TEST(RedirectRules, LocationCharacters) {
  EXPECT_TRUE(location_is_acceptable("/a b\t?c=~"));
  EXPECT_FALSE(location_is_acceptable("/\xD0\x9F"));
  EXPECT_FALSE(location_is_acceptable("/a\x7f"));
  // The length keeps the trailing NUL in the view; without it the text would be the acceptable
  // "/a".
  EXPECT_FALSE(location_is_acceptable(std::string_view("/a\0", 3)));
  for (int status : {301, 302, 303, 307, 308}) EXPECT_TRUE(is_redirect_status(status));
  for (int status : {300, 304, 305, 306, 200}) EXPECT_FALSE(is_redirect_status(status));
}

}  // namespace
}  // namespace zendrik::http
