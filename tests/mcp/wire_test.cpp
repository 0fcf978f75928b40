// The MCP wire records as the interface and the agent engine send them: the
// strict readers, the validity of a context's strings, the error record,
// the canonical text and digest, and a malformed binding refused by the
// command table before any MCP work.
#include <gtest/gtest.h>

#include <string>

#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "mcp/commands.h"
#include "mcp/start.h"
#include "mcp/wire.h"
#include "platform/sha256.h"

namespace zendrik::mcp {
namespace {

// Feeds JSON text to the wire readers and pins the exact texts, digests and error wordings that
// come back, without starting a server. `parse` and `context_with` prepare the input, with bad
// test text recorded as a failure and read as null; the tables then go through
// `JsonType<...>::read`, the text checks or the canonical writer. The last test takes the way of a
// real command instead, through the command table with registered states, to see how a reader's
// error reaches the caller.
Json parse(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

constexpr std::string_view kBinding = R"({"generation":"1-2-3","configDigest":"abc"})";

// `extra` lands after the binding inside the same object, so it is empty or starts with a comma:
// `,"timeoutMs":99` gives `"connectionBinding":{...},"timeoutMs":99}`.
std::string context_with(std::string_view extra) {
  return std::string(R"({"scope":{"accountId":"a","workspaceId":"w"},"chatId":"c","runId":"r",)") +
         R"("operationId":"o","connectionBinding":)" + std::string(kBinding) + std::string(extra) +
         "}";
}

TEST(McpWireReaders, ReadObjectsAndArraysStrictly) {
  struct Case {
    const char* what;
    std::string text;
    const char* error;  // a part of the reader's error, or nullptr when it reads
  };
  // A record reads from an object or from an array with its fields in order. Unknown keys, missing
  // keys and wrong lengths are refused, and the errors are matched by a part of their text.
  const Case cases[] = {
      {"binding object", std::string(kBinding), nullptr},
      {"binding array", R"(["gen","digest"])", nullptr},
      {"binding with an extra key", R"({"generation":"g","configDigest":"d","foo":1})",
       "unknown field `foo`"},
      {"binding without its digest", R"({"generation":"g"})", "missing field `configDigest`"},
      {"binding with a null field", R"({"generation":null,"configDigest":"d"})", "generation"},
      {"binding array too short", R"(["gen"])", "struct McpBinding with 2 elements"},
      {"binding array too long", R"(["gen","digest","x"])", "fewer elements in array"},
      {"binding as a string", R"("gen")", "McpBinding"},
      {"scope array too short", R"(["a"])", "struct McpScope with 2 elements"},
  };
  for (const auto& c : cases) {
    auto read = JsonType<McpBinding>::read(parse(c.text));
    // The name of a case picks the reader: one starting with "scope" goes to `McpScope`, so
    // renaming it would change what is tested.
    if (std::string_view(c.what).starts_with("scope")) {
      auto scope = JsonType<McpScope>::read(parse(c.text));
      ASSERT_FALSE(scope) << c.what;
      EXPECT_NE(scope.error().find(c.error), std::string::npos) << c.what << ": " << scope.error();
      continue;
    }
    if (c.error == nullptr) {
      EXPECT_TRUE(read) << c.what << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.what;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.what << ": " << read.error();
    }
  }
  auto array = JsonType<McpBinding>::read(parse(R"(["gen","digest"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->generation, "gen");
  EXPECT_EQ(array->config_digest, "digest");
}

TEST(McpWireReaders, ContextTimeoutIsOptionalButOnlyANonNegativeInteger) {
  struct Case {
    std::string extra;
    bool reads;
    std::optional<std::uint64_t> timeout;
  };
  // No member and null both read as no time-out. The number is not limited here: 99 and
  // 18446744073709551615, the largest unsigned 64-bit value, both read, while 1000.0 is refused
  // because it is written as a floating-point number.
  const Case cases[] = {
      {"", true, std::nullopt},
      {R"(,"timeoutMs":null)", true, std::nullopt},
      {R"(,"timeoutMs":99)", true, 99},
      {R"(,"timeoutMs":18446744073709551615)", true, UINT64_MAX},
      {R"(,"timeoutMs":1000.0)", false, std::nullopt},
      {R"(,"timeoutMs":-1)", false, std::nullopt},
      {R"(,"timeoutMs":"1000")", false, std::nullopt},
      {R"(,"foo":1)", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = JsonType<McpRequestContext>::read(parse(context_with(c.extra)));
    EXPECT_EQ(read.has_value(), c.reads) << c.extra;
    if (read) {
      EXPECT_EQ(read->timeout_ms, c.timeout) << c.extra;
    }
  }
  auto missing = JsonType<McpRequestContext>::read(
      parse(R"({"scope":{"accountId":"a","workspaceId":"w"},"chatId":"c","runId":"r",)"
            R"("connectionBinding":["g","d"]})"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `operationId`"), std::string::npos);
  // Strictness reaches nested records: the unknown key sits in the scope and fails the whole
  // context.
  auto nested = JsonType<McpRequestContext>::read(
      parse(R"({"scope":{"accountId":"a","workspaceId":"w","x":1},"chatId":"c","runId":"r",)"
            R"("operationId":"o","connectionBinding":["g","d"]})"));
  EXPECT_FALSE(nested);

  // In array form the optional time-out still needs its place: six elements with a null at the end
  // read, five do not.
  const std::string array_form = R"([["a","w"],"c","r","o",["g","d"],null])";
  auto from_array = JsonType<McpRequestContext>::read(parse(array_form));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->scope.workspace_id, "w");
  EXPECT_EQ(from_array->connection_binding.config_digest, "d");
  auto five = JsonType<McpRequestContext>::read(parse(R"([["a","w"],"c","r","o",["g","d"]])"));
  ASSERT_FALSE(five);
  EXPECT_NE(five.error().find("struct McpRequestContext with 6 elements"), std::string::npos);
}

TEST(McpWireValidity, CountsBytesAndRefusesControlCharacters) {
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  };
  // Two bytes a letter: 129 letters are 258 bytes, over the limit of 256, though far fewer
  // characters.
  std::string cyrillic;
  for (int i = 0; i < 129; ++i) cyrillic += "ж";
  // The literals are split before "b" because it is a hex digit: `\x7fb` would be read as one
  // escape. U+0085 is a control character of two bytes, so a check for single bytes below 0x20
  // would miss it.
  const Case cases[] = {
      {"empty", "", false},
      {"256 bytes", std::string(256, 'x'), true},
      {"257 bytes", std::string(257, 'x'), false},
      {"129 Cyrillic letters (258 bytes)", cyrillic, false},
      {"tab", "a\tb", false},
      {"DEL",
       "a\x7f"
       "b",
       false},
      {"U+0085",
       "a\xc2\x85"
       "b",
       false},
      {"U+00A0 is no control character",
       "a\xc2\xa0"
       "b",
       true},
      {"a Cyrillic letter", "ж", true},
      {"an emoji", "\xf0\x9f\x98\x80", true},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_context_text(c.text), c.valid) << c.what;

  McpRequestContext context;
  context.scope = {"acc", "ws"};
  context.chat_id = "chat";
  context.run_id = std::string(257, 'r');
  context.operation_id = "";
  // Both the run and the operation are invalid, and the first in order is returned; its 257 bytes
  // tell it from the empty operation.
  ASSERT_TRUE(invalid_context_text(context));
  EXPECT_EQ(invalid_context_text(context)->size(), 257u) << "the run comes before the operation";
  context.run_id = "run";
  context.operation_id = "op\"1";
  EXPECT_FALSE(invalid_context_text(context));
  // The key is a JSON array, so a quote in a part is escaped and cannot shift the border between
  // two parts.
  EXPECT_EQ(operation_key(context), R"(["acc","ws","chat","run","op\"1"])");
}

TEST(McpWireErrors, DeriveNameAndNoEffectAndCutTheMessage) {
  // The name is not passed in: `mcp_cancelled` yields "AbortError" and `mcp_request_failed` yields
  // "Error".
  auto cancelled = McpRequestError::make("mcp_cancelled", "Отменено до отправки.", false);
  EXPECT_EQ(to_json(error_json(cancelled)),
            R"({"code":"mcp_cancelled","message":"Отменено до отправки.","name":"AbortError",)"
            R"("noEffect":true})");
  auto failed = McpRequestError::make("mcp_request_failed", "boom", true);
  EXPECT_EQ(failed.name(), "Error");
  EXPECT_FALSE(failed.no_effect());

  // 10,000 bytes in, 2,048 out: cutting by characters keeps a two-byte letter from being split.
  std::string long_message;
  for (int i = 0; i < 5000; ++i) long_message += "я";
  auto cut = McpRequestError::make("mcp_request_failed", long_message, true);
  EXPECT_EQ(cut.message().size(), 1024u * 2) << "1024 characters of two bytes each";

  EXPECT_EQ(to_json(binding_json({"gen", "digest"})),
            R"({"configDigest":"digest","generation":"gen"})");
}

TEST(McpCanonicalText, EscapesAsTheDigestNeeds) {
  // The digest is taken over this writer's text: pin its escapes.
  EXPECT_EQ(canonical(Json("\b\t\n\f\r\x01\x1f/é\"\\")), R"("\b\t\n\f\r\u0001\u001f/é\"\\")");
  EXPECT_EQ(canonical(parse(R"({"b":1,"a":[true,null,"x"]})")), R"({"a":[true,null,"x"],"b":1})");
  // Keys are ordered by byte value, so "B" (0x42) comes before "a" (0x61).
  EXPECT_EQ(canonical(parse(R"({"B":1,"a":2})")), R"({"B":1,"a":2})");
  EXPECT_EQ(canonical(parse(R"({"q\"":{"z":1,"y":{"b":0,"a":0}}})")),
            R"({"q\"":{"y":{"a":0,"b":0},"z":1}})");
}

TEST(McpCanonicalText, DigestOfAStdioConfiguration) {
  StdioStart start;
  start.id = "s";
  start.command = "npx";
  start.args = {"-y", "server"};
  // Unset members are written as null rather than left out, and the id is not part of the text, so
  // renaming a server keeps its digest.
  const Json config = stdio_config(start, kDefaultTimeoutMs);
  EXPECT_EQ(canonical(config),
            R"({"args":["-y","server"],"command":"npx","cwd":null,"env":null,"framing":null,)"
            R"("timeoutMs":120000,"transport":"stdio"})");
  EXPECT_EQ(config_digest(config),
            "ccad5419d1659adcb56626e226f883198ac4f27d752cd6a98f825bbcfd8fcfee");

  auto digest_of = [](StdioStart s) { return config_digest(stdio_config(s, kDefaultTimeoutMs)); };
  StdioStart empty_env = start;
  empty_env.env.emplace();
  StdioStart empty_cwd = start;
  empty_cwd.cwd = "";
  StdioStart camel = start;
  camel.framing = "contentLength";
  StdioStart dashed = start;
  dashed.framing = "content-length";
  // An empty environment differs from none, and an empty folder from none, even though a start
  // treats the latter two alike. The five digests make ten pairs, and all must differ.
  const std::string digests[] = {digest_of(start), digest_of(empty_env), digest_of(empty_cwd),
                                 digest_of(camel), digest_of(dashed)};
  for (std::size_t i = 0; i < std::size(digests); ++i)
    for (std::size_t j = i + 1; j < std::size(digests); ++j)
      EXPECT_NE(digests[i], digests[j]) << i << " and " << j;
}

TEST(McpProtocol, AcceptsTheRevisionsItSpeaks) {
  EXPECT_EQ(to_json(initialize_params()),
            R"({"capabilities":{},"clientInfo":{"name":"zendrik-desktop","version":"0.0.16"},)"
            R"("protocolVersion":"2025-06-18"})");
  for (const char* version : {"2025-06-18", "2025-03-26", "2024-11-05"}) {
    auto accepted = accepted_protocol_version(Json{{"protocolVersion", version}});
    ASSERT_TRUE(accepted) << version;
    EXPECT_EQ(*accepted, version);
  }
  // A missing version is accepted: the outer value holds, the inner one is empty.
  auto absent = accepted_protocol_version(Json{{"serverInfo", 1}});
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  auto newer = accepted_protocol_version(Json{{"protocolVersion", "2026-07-28"}});
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error(),
            "MCP: сервер предлагает версию протокола «2026-07-28», а приложение поддерживает "
            "2025-06-18, 2025-03-26 и 2024-11-05");
}

TEST(McpCommandArguments, AMalformedBindingIsTheShellsArgumentError) {
  auto built = build_command_table(builtin_catalogue_text(), register_commands);
  ASSERT_TRUE(built) << built.error();
  StateRegistry states;
  register_states(states);
  HeadlessApp app(states);
  Answer extra = test::dispatch_once(**built, app, "mcp_stop_server",
                                     R"({"id":"s","binding":{"generation":"g","configDigest":"d",)"
                                     R"("foo":1}})");
  ASSERT_FALSE(extra.ok);
  // The refusal is a plain string, unlike the error record with its code and name tested above.
  ASSERT_TRUE(extra.value.is_string()) << to_json(extra.value);
  const std::string text(extra.value.as_string());
  EXPECT_TRUE(text.starts_with("invalid args `binding` for command `mcp_stop_server`: ")) << text;
  EXPECT_NE(text.find("unknown field `foo`"), std::string::npos) << text;

  // Stopping an id that has not run succeeds when no binding is given; with one, there is no
  // connection to match it and the stop is refused.
  Answer stopped = test::dispatch_once(**built, app, "mcp_stop_server", R"({"id":"never-ran"})");
  ASSERT_TRUE(stopped.ok) << to_json(stopped.value);
  EXPECT_TRUE(stopped.value.is_null());
  Answer with_binding = test::dispatch_once(**built, app, "mcp_stop_server",
                                            R"({"id":"never-ran","binding":["g","d"]})");
  ASSERT_FALSE(with_binding.ok);
  EXPECT_EQ(with_binding.value.as_string(), "MCP-сервер «never-ran» не запущен");
}

}  // namespace
}  // namespace zendrik::mcp
