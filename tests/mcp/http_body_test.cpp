// Finding the reply in a response body.
#include <gtest/gtest.h>

#include <string>

#include "lib/json.h"
#include "mcp/http_transport.h"

namespace zendrik::mcp {
namespace {

namespace json = boost::json;

// Gives parse_http_body one body per row, always with the JSON integer 1 as the wanted id, and
// compares the "result" of the message it returns, or "none" when it returns nothing. The rows
// cover bodies that are one JSON text and bodies that are event streams.
TEST(McpHttpBody, TheReplyIsTheMessageThatCarriesTheExpectedId) {
  struct Case {
    std::string name, body, expected;  // expected: the reply's "result", or "none"
  };
  // The id must match in type as well as value, so "1" and 1.0 are both passed over. In a stream
  // each data line is parsed alone: a JSON text split over two lines gives no reply, and a line
  // that is not JSON is skipped.
  const Case cases[] = {
      {"whole JSON with white space", " \n{\"id\":1,\"result\":\"a\"}\t", "\"a\""},
      {"whole JSON, other id", R"({"id":2,"result":"a"})", "none"},
      {"whole JSON, id as text", R"({"id":"1","result":"a"})", "none"},
      {"whole JSON, 1.0 is not 1", R"({"id":1.0,"result":"a"})", "none"},
      {"whole JSON without id", R"({"result":"a"})", "none"},
      {"whole JSON that is a request of the server", R"({"id":1,"method":"ping"})", "none"},
      {"stream, CRLF and a last line without LF",
       "event: message\r\nid: 7\r\n: comment\r\ndata: {\"id\":1,\"result\":\"b\"}", "\"b\""},
      {"stream, first matching data line wins",
       "data: {\"id\":1,\"result\":\"first\"}\ndata: {\"id\":1,\"result\":\"second\"}\n",
       "\"first\""},
      {"stream, data lines are not joined", "data: {\"id\":1,\ndata: \"result\":\"c\"}\n", "none"},
      {"stream, blanks around data", "  data:   {\"id\":1,\"result\":\"d\"}  \n", "\"d\""},
      {"stream, data without a blank", "data:{\"id\":1,\"result\":\"e\"}\n", "\"e\""},
      {"stream, not JSON then the reply", "data: hello\ndata: {\"id\":1,\"result\":\"f\"}\n",
       "\"f\""},
      {"stream, a request of the server with our id",
       "data: {\"id\":1,\"method\":\"roots/list\"}\n", "none"},
      {"empty", "", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = parse_http_body(c.body, json::value(1));
    // The result is compared as serialised JSON, which is why expected strings carry their own
    // quotes.
    EXPECT_EQ(reply ? to_sorted_json(reply->at("result")) : "none", c.expected);
  }
}

}  // namespace
}  // namespace zendrik::mcp
