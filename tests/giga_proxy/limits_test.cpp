// Depth limits and concurrent use of the translation.
#include "fuzz_check.h"
#include "giga_proxy/answer.h"
#include "giga_proxy/golden.h"
#include "giga_proxy/request.h"
#include "giga_proxy/stream_translator.h"
#include "lib/json.h"

#include <gtest/gtest.h>
#include <boost/json/object.hpp>

#include <string>
#include <thread>
#include <vector>

namespace zendrik::giga_proxy {
namespace {
namespace json = boost::json;

constexpr std::size_t kHostileDepth = 100'000;

// JSON nested too deeply must be refused by the parser and then treated like any other text that
// is not JSON: the data line passes through unchanged, both directly and through the stream
// translator.
TEST(giga_translate_limits, AHundredThousandDeepBodyIsNotJson) {
  const std::string deep_array = std::string(kHostileDepth, '[') + std::string(kHostileDepth, ']');
  std::string deep_object;
  // Each level adds the nine characters {"tools": and a closing brace, so with the innermost 1 the
  // body is 1,000,001 bytes long.
  for (std::size_t i = 0; i < kHostileDepth; ++i) deep_object += "{\"tools\":";
  deep_object += "1" + std::string(kHostileDepth, '}');

  for (const std::string& body : {deep_array, deep_object}) {
    EXPECT_FALSE(parse_json(body).has_value());
    std::uint64_t counter = 0;
    ContentFilter state;
    const std::string line = "data: " + body;
    // The clock can stay at its default: a line that passes unchanged needs no identifier.
    EXPECT_EQ(translate_sse_line(line, counter, state), line);
    StreamTranslator translator;
    // The newline completes the line, so feed() returns it at once, without finish().
    EXPECT_EQ(translator.feed(line + "\n").bytes, line + "\n");
    // The zero byte asks for no cuts, so the whole body follows as the rest. It is built with a
    // count because a "\0" literal would convert to an empty string.
    EXPECT_EQ(test::check_fuzz_input(std::string(1, '\0') + body), "");
  }
}

// A parameter schema nested `levels` deep: {"type":"object","properties":
// {"child": …}} down to an integer.
std::string nested_schema(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) {
    text += "{\"type\":\"object\",\"description\":\"level\",\"properties\":{\"child\":";
  }
  text += "{\"type\":\"integer\",\"minimum\":0}";
  // Closes "properties", adds "required", then closes the level. One level gives
  // {"type":"object","description":"level","properties":{"child":{"type":"integer","minimum":0}},"required":["child"]};
  // zero levels give the integer alone.
  for (std::size_t i = 0; i < levels; ++i) text += "},\"required\":[\"child\"]}";
  return text;
}

// Each schema level costs two levels of JSON, the object and its "properties", so this body nests
// just over 400 deep. The parser's limit has to stay above that while still refusing the hostile
// bodies of the test above.
TEST(giga_translate_limits, ATwoHundredLevelToolSchemaIsReducedWhole) {
  constexpr std::size_t kLevels = 200;
  const std::string body =
      "{\"model\":\"GigaChat\",\"tools\":[{\"type\":\"function\",\"function\":{\"name\":\"deep\","
      "\"parameters\":" +
      nested_schema(kLevels) + "}}]}";
  auto parsed = parse_json(body);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const json::value giga = to_giga_request(std::move(*parsed));
  // Points into `giga`, which stays alive and unchanged while the loop walks down.
  const json::value* schema = &giga.at("functions").at(0).at("parameters");
  std::size_t levels = 0;
  while (schema->at("type") == "object") {
    EXPECT_EQ(schema->at("required"), json::array{"child"}) << "level " << levels;
    // The four are type, description, properties and required.
    EXPECT_EQ(schema->as_object().size(), 4u) << "level " << levels;
    schema = &schema->at("properties").at("child");
    ++levels;
  }
  // A reduction that dropped levels in the middle could still end in an integer; only the count
  // shows that none is gone.
  EXPECT_EQ(levels, kLevels);
  // "minimum" was in the input and is removed by the reduction.
  EXPECT_EQ(*schema, (json::object{{"type", "integer"}}));
}

TEST(giga_translate_limits, DeepArgumentsAreUnescapedAtEveryDepth) {
  constexpr std::size_t kDepth = 500;
  // Parsed once, this text is a string that still has a backslash before each inner quote. The
  // translation must remove that extra layer, leaving a"b"c, even under 500 arrays.
  std::string arguments = "\"a\\\\\\\"b\\\\\\\"c\"";  // a\"b\"c as a JSON string
  for (std::size_t i = 0; i < kDepth; ++i) arguments = "[" + arguments + "]";
  json::object call;
  call["name"] = "f";
  // The arguments are passed as JSON text inside a string, not as a nested value.
  call["arguments"] = arguments;
  json::value answer = json::object{
      {"choices", json::array{json::object{{"message", json::object{{"function_call", call}}}}}}};
  std::uint64_t counter = 0;
  ContentFilter state;
  translate_choices(answer, "message", counter, state, test::fixed_clock);
  const std::string written(answer.at("choices")
                                .at(0)
                                .at("message")
                                .at("tool_calls")
                                .at(0)
                                .at("function")
                                .at("arguments")
                                .as_string());
  // Compared as exact text, so the brackets, the escaping and the absence of spaces all count.
  EXPECT_EQ(written, std::string(kDepth, '[') + "\"a\\\"b\\\"c\"" + std::string(kDepth, ']'));
}

// Many threads translating at once get exactly what one thread gets: the
// translation keeps no shared state.
TEST(giga_translate_limits, ConcurrentTranslationsAgree) {
  // The inputs are complete before the first thread starts and are only read afterwards, so
  // sharing them needs no lock.
  std::vector<std::string> streams;
  for (const json::value& row : test::golden_rows("stream_lines.json")) {
    streams.push_back(test::stream_bytes(row));
  }
  std::vector<json::value> requests;
  for (const json::value& row : test::golden_rows("request_translation.json")) {
    requests.push_back(row.at("body"));
  }
  auto run_all = [&] {
    std::string out;
    // The cuts leave the first byte alone and split again after the seventh, so lines arrive in
    // parts. Each golden stream therefore has to be at least seven bytes long, or translate_stream
    // throws.
    for (const std::string& stream : streams) out += test::translate_stream(stream, {1, 7});
    for (const json::value& request : requests) out += to_json(to_giga_request(request));
    return out;
  };
  // The reference result is made on one thread, before any other is running.
  const std::string expected = run_all();
  constexpr int kThreads = 8;
  // Sized in advance, so the vector never moves its strings while threads write; each thread
  // touches only its own slot.
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) results[t] = run_all();
    });
  }
  // All threads must have ended before their results are read, and destroying a std::thread that
  // was not joined ends the process.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace zendrik::giga_proxy
