// Table-driven runners, one per golden data file under data/.
#include "giga_proxy/golden.h"
#include "giga_proxy/answer.h"
#include "giga_proxy/request.h"
#include "giga_proxy/schema.h"
#include "lib/json.h"

#include <gtest/gtest.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace zendrik::giga_proxy {
namespace {
namespace json = boost::json;
using test::difference;
using test::golden_rows;

// Names the row in the trace, so that a failure inside a loop over a data file tells which case it
// was.
std::string name_of(const json::value& row) {
  return std::string(row.at("name").as_string());
}

TEST(giga_translate_golden, SchemaReduction) {
  for (const json::value& row : golden_rows("schema_reduction.json")) {
    SCOPED_TRACE(name_of(row));
    const json::object& fields = row.as_object();
    const json::value* schema = fields.if_contains("schema");
    const json::value* function = fields.if_contains("function");
    json::value reduced;
    // A row without "function" goes to giga_schema. Only giga_parameters takes the pointer itself
    // and so can be given a row with no "schema"; the other branch dereferences it.
    if (function && function->as_string() == "giga_parameters") {
      reduced = giga_parameters(schema);
    } else {
      reduced = giga_schema(*schema);
    }
    EXPECT_EQ(difference(reduced, fields.at("reduced")), "");
  }
}

TEST(giga_translate_golden, RequestTranslation) {
  for (const json::value& row : golden_rows("request_translation.json")) {
    SCOPED_TRACE(name_of(row));
    const json::value giga = to_giga_request(row.at("body"));
    EXPECT_EQ(difference(giga, row.at("giga")), "");
  }
}

TEST(giga_translate_golden, WholeAnswers) {
  for (const json::value& row : golden_rows("whole_answers.json")) {
    SCOPED_TRACE(name_of(row));
    // A copy, because translate_choices rewrites the answer in place.
    json::value answer = row.at("answer");
    // Fresh for each row, so neither the identifier counter nor the filter's state carries over
    // from the case before.
    std::uint64_t counter = 0;
    ContentFilter state;
    translate_choices(answer, "message", counter, state, test::fixed_clock);
    EXPECT_EQ(difference(answer, row.at("openai")), "");
    // What the proxy sends is the compact text of the value; it reads back
    // as the same value.
    EXPECT_EQ(parse_json(to_json(answer)).value(), answer);
  }
}

TEST(giga_translate_golden, StreamLines) {
  for (const json::value& row : golden_rows("stream_lines.json")) {
    SCOPED_TRACE(name_of(row));
    // No cuts: the translator gets the whole stream in one read, then finish().
    const std::string output = test::translate_stream(test::stream_bytes(row), {});
    EXPECT_EQ(test::stream_difference(output, row.at("lines").as_array()), "");
  }
}

// The same stream lines through translate_sse_line directly, as the proxy's
// socket loop would call it without the decoder.
TEST(giga_translate_golden, SseLinesOneByOne) {
  // One counter and one filter serve all the calls below, as they would for the lines of one
  // stream.
  std::uint64_t counter = 0;
  ContentFilter state;
  EXPECT_EQ(translate_sse_line("", counter, state, test::fixed_clock), "");
  EXPECT_EQ(translate_sse_line("data: [DONE]", counter, state, test::fixed_clock), "data: [DONE]");
  EXPECT_EQ(translate_sse_line("data:", counter, state, test::fixed_clock), "data:");
  EXPECT_EQ(translate_sse_line("id: 7", counter, state, test::fixed_clock), "id: 7");
  // A data line that holds JSON is written anew: one space after the colon and compact text,
  // whatever the spacing was. Lines without JSON, such as "data: [DONE]" or "id: 7", come back as
  // they were.
  EXPECT_EQ(translate_sse_line("data:{\"a\":[1]}", counter, state, test::fixed_clock),
            "data: {\"a\":[1]}");
  EXPECT_EQ(translate_sse_line("data:\t 5 ", counter, state, test::fixed_clock), "data: 5");
  // No line above carries a tool call, so no identifier has been used up.
  EXPECT_EQ(counter, 0u);
}

}  // namespace
}  // namespace zendrik::giga_proxy
