// The runtime stand-in against what the runtime manager and the interface
// expect of a runtime: its self-description and hashes, the chat and models
// APIs, CORS, the modes tests use to play faults, and a stop that leaves no
// process of its group behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <boost/json.hpp>

#include "platform/process.h"
#include "runtime_manager/stand_in_fixture.h"
#include "support/test_time.h"

namespace zendrik::test {
namespace {
namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The digest is the text before the first space of the tool's output. A failed run gives words
// that can't equal a digest, so a comparison with a reported hash fails with a readable text
// instead of an exception. Two failed runs give the same string, so they would also shrink the set
// of four hashes below.
std::string sha256sum(const fs::path& file) {
  platform::Command command("sha256sum");
  command.arg(file.string());
  auto result = platform::output(command);
  if (!result || !result->status.success()) return "sha256sum failed";
  return result->stdout_text.substr(0, result->stdout_text.find(' '));
}

// Malformed text and any JSON value that is not an object both throw, which ends the test as
// failed. The object is returned as a copy, so it outlives the parsed value it was taken from.
json::object parse_object(const std::string& text) {
  json::value value = json::parse(text);
  return value.as_object();
}

// The JSON chunks of an event stream ("data: …" lines), [DONE] left out.
std::vector<json::object> stream_chunks(const std::string& body) {
  std::vector<json::object> chunks;
  std::size_t at = 0;
  while ((at = body.find("data: ", at)) != std::string::npos) {
    // An event ends at a blank line. Without one, end is npos: the rest of the body is taken as
    // the data, and the next find starts at npos and ends the loop.
    std::size_t end = body.find("\n\n", at);
    // The 6 is the length of "data: ". For "data: {}\n\n" at position 0, end is 8, so two
    // characters from position 6 are kept: "{}".
    std::string data = body.substr(at + 6, end - at - 6);
    if (data != "[DONE]") chunks.push_back(parse_object(data));
    // Going on from the end of the event, not from its start, moves the search past the payload,
    // so a "data: " inside the JSON text is not taken for a new event.
    at = end;
  }
  return chunks;
}

// The extra members, such as tools or max_tokens, are copied in first. The three fields set
// afterwards replace members of the same name, so extra can't change the model, the messages or
// the stream flag.
std::string chat_body(const json::array& messages, bool stream, const json::object& extra = {}) {
  json::object body = extra;
  body["model"] = "stand-in-echo-1b";
  body["messages"] = messages;
  body["stream"] = stream;
  return json::serialize(body);
}

// Options with stand-in.mode lines.
StandInOptions with_modes(std::vector<std::string> lines, bool wait_ready = true) {
  // Pass wait_ready as false for modes in which the runtime exits during its start or does not
  // answer, as the tests for exit, vulkan-fail, never-ready and hang do.
  StandInOptions options;
  options.modes = std::move(lines);
  options.wait_ready = wait_ready;
  return options;
}

// The text of a JSON string ("" for anything else), for comparisons.
std::string text(const json::value& value) {
  // The kind is tested first because get_string does not check it, unlike as_string, which throws
  // on another kind.
  return value.is_string() ? std::string(value.get_string()) : std::string();
}

json::object user(std::string_view text) {
  return {{"role", "user"}, {"content", text}};
}

// The list offers a single function, "lookup". A message that asks for "tool:other" therefore
// names something the request does not offer, which the conversation table below relies on.
const json::array kLookupTool{
    json::object{{"type", "function"},
                 {"function", {{"name", "lookup"}, {"parameters", {{"type", "object"}}}}}}};

// --- build and self-description -------------------------------------------

TEST(RuntimeStandIn, FourProgramsWithTheirOwnHashesReportedBySystem) {
  std::set<std::string> hashes;
  for (const char* variant : {"cpu", "vulkan"}) {
    for (const char* name : {"kavorent-runtime", "kavorent-worker"}) {
      hashes.insert(sha256sum(stand_in_program(name, variant)));
    }
  }
  // A set keeps equal hashes once, so four entries mean that the two programs differ from each
  // other and that each differs between its cpu and vulkan builds.
  EXPECT_EQ(hashes.size(), 4u);

  for (const char* variant : {"cpu", "vulkan"}) {
    SCOPED_TRACE(variant);
    StandInHome home(variant);
    StandInRuntime runtime(home);
    json::object system = runtime.system().value().as_object();
    EXPECT_EQ(system.at("service"), "kavorent-runtime");
    EXPECT_EQ(system.at("variant"), variant);
    EXPECT_EQ(text(system.at("runtime_sha256")), sha256sum(home.runtime_binary()));
    EXPECT_EQ(text(system.at("worker_sha256")), sha256sum(home.worker_binary()));
    // The reported hash was compared with the binary in the home just above. Comparing it with the
    // built program too shows that both files hold the same bytes.
    EXPECT_EQ(text(system.at("runtime_sha256")),
              sha256sum(stand_in_program("kavorent-runtime", variant)));
    EXPECT_EQ(system.at("engine_state"), "idle");
    EXPECT_EQ(system.at("queue_depth"), 0);
    EXPECT_EQ(text(system.at("models_dir")), home.models_dir().string());
    EXPECT_EQ(system.at("context_size"), 4096);
    EXPECT_TRUE(system.at("current_model").is_null());
    EXPECT_EQ(system.at("pid").to_number<pid_t>(), runtime.pid());
    // The worker runs in the runtime's own group.
    auto worker = system.at("worker_pid").to_number<pid_t>();
    // The matcher wants exactly these two pids in either order, so a third process in the group,
    // or a worker placed in another group, fails here.
    EXPECT_THAT(runtime.group_members(), ::testing::UnorderedElementsAre(runtime.pid(), worker));
    const json::object& env = system.at("env").as_object();
    EXPECT_EQ(text(env.at("KAVORENT_PORT")), std::to_string(runtime.port()));
    EXPECT_EQ(env.at("GOTRACEBACK"), "single");
    EXPECT_EQ(env.at("CORS_ORIGINS"), "http://localhost:5173");
    EXPECT_FALSE(env.contains("HOME"));
    // One line on each stream at start.
    EXPECT_THAT(runtime.stdout_text(), HasSubstr(std::string("(") + variant + ")"));
    EXPECT_THAT(runtime.stderr_text(), HasSubstr("kavorent-runtime: models"));
  }
}

// The runtime must listen on ::1 as well as on the IPv4 loopback. A kernel without IPv6 has no
// if_inet6 file, and there the test is skipped instead of failed.
TEST(RuntimeStandIn, AnswersOnIpv6LoopbackToo) {
  StandInHome home;
  StandInRuntime runtime(home);
  if (!fs::exists("/proc/net/if_inet6")) GTEST_SKIP() << "no IPv6 on this machine";
  platform::Command command("curl");
  // With -g curl takes the square brackets of the address literally instead of as a glob range.
  // The noproxy star keeps proxy settings of the environment out of the way, and -m 2 bounds the
  // wait to two seconds.
  command.args({"-sg", "--noproxy", "*", "-m", "2"})
      .arg("http://[::1]:" + std::to_string(runtime.port()) + "/api/system");
  auto result = platform::output(command);
  ASSERT_TRUE(result.has_value());
  // This is a match on raw text, so it also depends on the body being written without a space
  // after the colon.
  EXPECT_THAT(result->stdout_text, HasSubstr("\"service\":\"kavorent-runtime\""));
}

// --- chat -------------------------------------------------------------------

TEST(RuntimeStandIn, StreamedChatEchoesInChunksAndEndsWithDone) {
  StandInHome home;
  StandInRuntime runtime(home);
  HttpAnswer answer = runtime.request(
      "POST", "/v1/chat/completions",
      chat_body({json::object{{"role", "system"}, {"content", "be brief"}}, user("hello stand-in")},
                true));
  ASSERT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.has_header("Content-Type: text/event-stream"));
  ASSERT_TRUE(answer.body.ends_with("data: [DONE]\n\n")) << answer.body;

  std::vector<json::object> chunks = stream_chunks(answer.body);
  // A fatal check, because the code below reads chunks.back(), which needs at least one element.
  ASSERT_GE(chunks.size(), 3u);
  std::string text;
  for (const json::object& chunk : chunks) {
    EXPECT_EQ(chunk.at("object"), "chat.completion.chunk");
    const json::object& delta = chunk.at("choices").at(0).at("delta").as_object();
    // Not every delta has to carry text; at() would throw on a missing key, hence the test with
    // contains.
    if (delta.contains("content")) text += delta.at("content").as_string();
  }
  EXPECT_EQ(text, "echo: hello stand-in");
  EXPECT_GT(chunks.size(), 3u) << "the answer comes in more than one piece";
  const json::object& last = chunks.back();
  EXPECT_EQ(last.at("choices").at(0).at("finish_reason"), "stop");
  EXPECT_EQ(last.at("usage").at("completion_tokens"), 3);
  EXPECT_EQ(last.at("usage").at("prompt_tokens"), 4);
  EXPECT_EQ(last.at("usage").at("total_tokens"), 7);
}

// The prefix "think:" makes the runtime send the rest of the message twice, first as reasoning and
// then as the answer. The prefix itself appears in neither. The streamed and the whole form must
// agree on both texts.
TEST(RuntimeStandIn, ThinkStreamsReasoningBeforeTheAnswer) {
  StandInHome home;
  StandInRuntime runtime(home);
  HttpAnswer streamed =
      runtime.request("POST", "/v1/chat/completions", chat_body({user("think:why so")}, true));
  ASSERT_EQ(streamed.status, 200);
  std::string reasoning;
  std::string text;
  for (const json::object& chunk : stream_chunks(streamed.body)) {
    const json::object& delta = chunk.at("choices").at(0).at("delta").as_object();
    if (delta.contains("reasoning_content")) {
      // The answer text gathered so far must still be empty whenever a piece of reasoning arrives.
      // That checks the order across the whole stream, not just in the first chunk.
      EXPECT_EQ(text, "") << "reasoning comes before the answer";
      reasoning += delta.at("reasoning_content").as_string();
    }
    if (delta.contains("content")) text += delta.at("content").as_string();
  }
  EXPECT_EQ(reasoning, "thinking: why so");
  EXPECT_EQ(text, "echo: why so");

  HttpAnswer whole =
      runtime.request("POST", "/v1/chat/completions", chat_body({user("think:why so")}, false));
  // The message is copied on purpose: the parsed document is a temporary, and a reference into it
  // would dangle after this statement.
  const json::object message =
      json::parse(whole.body).at("choices").at(0).at("message").as_object();
  EXPECT_EQ(message.at("reasoning_content"), "thinking: why so");
  EXPECT_EQ(message.at("content"), "echo: why so");
}

// Each case sends one conversation without streaming and checks the content and the finish reason.
// One runtime serves them all, so the cases also show that an answer does not depend on the
// requests before it.
TEST(RuntimeStandIn, WholeChatAnswersFollowTheConversation) {
  StandInHome home;
  StandInRuntime runtime(home);
  struct Case {
    const char* name;
    json::array messages;
    json::object extra;
    json::value content;  // null for a tool call
    const char* finish;
  };
  // The assistant turn a client sends back after a tool call. Its content is null, and its id
  // "call_1" is the one that the tool message in the last case refers to.
  const json::object tool_call_turn{
      {"role", "assistant"},
      {"content", nullptr},
      {"tool_calls",
       json::array{json::object{{"id", "call_1"},
                                {"type", "function"},
                                {"function", {{"name", "lookup"}, {"arguments", "{}"}}}}}}};
  // Limits count the words of the answer, "echo:" included. With max_tokens 2, "one two three"
  // gives "echo:" and "one", then stops with "length"; with 5, the two words of "echo: one" fit
  // and the reason is "stop". A "tool:" line becomes a call when the request offers that tool and
  // is echoed otherwise. In the last case the tool message after it decides, although the last
  // user message still asks for a call.
  std::vector<Case> cases = {
      {"plain", {user("one two")}, {}, "echo: one two", "stop"},
      {"last user message counts",
       {user("first"), json::object{{"role", "assistant"}, {"content", "x"}}, user("second")},
       {},
       "echo: second",
       "stop"},
      {"content parts",
       {json::object{{"role", "user"},
                     {"content", json::array{json::object{{"type", "text"}, {"text", "a b"}}}}}},
       {},
       "echo: a b",
       "stop"},
      {"max_tokens cuts", {user("one two three")}, {{"max_tokens", 2}}, "echo: one", "length"},
      {"max_tokens not reached", {user("one")}, {{"max_tokens", 5}}, "echo: one", "stop"},
      {"tool line without tools", {user("tool:lookup {}")}, {}, "echo: tool:lookup {}", "stop"},
      {"unknown tool",
       {user("tool:other {}")},
       {{"tools", kLookupTool}},
       "echo: tool:other {}",
       "stop"},
      {"tool call",
       {user("tool:lookup {\"q\":\"x\"}")},
       {{"tools", kLookupTool}},
       nullptr,
       "tool_calls"},
      {"tool result",
       {user("tool:lookup {}"), tool_call_turn,
        json::object{{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", "42 found"}}},
       {{"tools", kLookupTool}},
       "tool result: 42 found",
       "stop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer answer =
        runtime.request("POST", "/v1/chat/completions", chat_body(c.messages, false, c.extra));
    ASSERT_EQ(answer.status, 200) << answer.body;
    json::object body = parse_object(answer.body);
    EXPECT_EQ(body.at("object"), "chat.completion");
    const json::object& choice = body.at("choices").at(0).as_object();
    EXPECT_EQ(choice.at("finish_reason"), c.finish);
    // Both sides are JSON values, so the one comparison covers strings as well as the null content
    // of a tool call.
    EXPECT_EQ(choice.at("message").at("content"), c.content);
    if (c.content.is_null()) {
      const json::value& call = choice.at("message").at("tool_calls").at(0);
      EXPECT_EQ(call.at("function").at("name"), "lookup");
      // The arguments travel as a string that holds JSON. Parsing both sides compares the values,
      // so spacing does not matter.
      EXPECT_EQ(json::parse(call.at("function").at("arguments").as_string()),
                json::parse(R"({"q":"x"})"));
    }
    EXPECT_TRUE(body.at("usage").as_object().contains("total_tokens"));
  }

  // Two answers never name their calls alike, so the steps of one run keep
  // their calls apart.
  std::set<std::string> call_ids;
  for (int i = 0; i < 2; ++i) {
    HttpAnswer answer =
        runtime.request("POST", "/v1/chat/completions",
                        chat_body({user("tool:lookup {}")}, false, {{"tools", kLookupTool}}));
    json::object body = parse_object(answer.body);
    const json::value& call = body.at("choices").at(0).at("message").at("tool_calls").at(0);
    call_ids.insert(std::string(call.at("id").as_string()));
  }
  EXPECT_EQ(call_ids.size(), 2u);
}

// In a stream, any chunk that has tool_calls must hold the complete argument text, not a fragment
// of it. The second half sends requests that must be refused with status 400 and an error body.
TEST(RuntimeStandIn, StreamedToolCallAndBadRequests) {
  StandInHome home;
  StandInRuntime runtime(home);
  HttpAnswer streamed =
      runtime.request("POST", "/v1/chat/completions",
                      chat_body({user("tool:lookup {\"q\":1}")}, true, {{"tools", kLookupTool}}));
  ASSERT_TRUE(streamed.body.ends_with("data: [DONE]\n\n"));
  auto chunks = stream_chunks(streamed.body);
  // Without this flag the loop would also pass on a stream that holds no call at all.
  bool saw_call = false;
  for (const auto& chunk : chunks) {
    const json::object& delta = chunk.at("choices").at(0).at("delta").as_object();
    if (delta.contains("tool_calls")) {
      saw_call = true;
      EXPECT_EQ(delta.at("tool_calls").at(0).at("function").at("arguments"), "{\"q\":1}");
    }
  }
  EXPECT_TRUE(saw_call);
  EXPECT_EQ(chunks.back().at("choices").at(0).at("finish_reason"), "tool_calls");

  // In order: text that is no JSON, no messages member, an empty message list, a max_tokens of
  // zero and one with a fraction. The last two show that the limit must be a whole number of at
  // least 1.
  for (const char* bad : {"not json", "{}", R"({"messages":[]})",
                          R"({"messages":[{"role":"user","content":"x"}],"max_tokens":0})",
                          R"({"messages":[{"role":"user","content":"x"}],"max_tokens":1.5})"}) {
    SCOPED_TRACE(bad);
    HttpAnswer answer = runtime.request("POST", "/v1/chat/completions", bad);
    EXPECT_EQ(answer.status, 400);
    EXPECT_THAT(answer.body, HasSubstr("invalid_request_error"));
  }
}

// --- models API -------------------------------------------------------------

TEST(RuntimeStandIn, ModelsRegistryLoadUnloadPullImportDelete) {
  StandInHome home;
  StandInRuntime runtime(home);

  // The seeded registry in the model library's shape.
  std::ifstream file(home.models_dir() / "registry.json");
  json::object registry =
      json::parse(std::string(std::istreambuf_iterator<char>(file), {})).as_object();
  const json::array& models = registry.at("models").as_array();
  ASSERT_EQ(models.size(), 1u);
  const json::object& seed = models.at(0).as_object();
  EXPECT_EQ(seed.at("id"), "stand-in-echo-1b");
  EXPECT_EQ(seed.at("status"), "ready");
  EXPECT_TRUE(seed.at("capabilities").at("chat").as_bool());
  // The filename in the registry is relative to the models directory, so it has to be joined with
  // it before the file can be looked up or hashed.
  EXPECT_TRUE(fs::is_regular_file(home.models_dir() / seed.at("filename").as_string().c_str()));
  EXPECT_EQ(text(seed.at("sha256")),
            sha256sum(home.models_dir() / seed.at("filename").as_string().c_str()));
  // This route answers with a bare array, while /v1/models, read further down, wraps its list in a
  // "data" member.
  EXPECT_EQ(json::parse(runtime.request("GET", "/api/models").body).at(0).at("id"),
            "stand-in-echo-1b");

  // Load with the automatic window, then unload.
  HttpAnswer load =
      runtime.request("POST", "/api/models/stand-in-echo-1b/load",
                      R"({"gpu_layers":-1,"context_size":2048,"context_mode":"auto"})");
  ASSERT_EQ(load.status, 200) << load.body;
  // The request asked for 2048, but with the context mode "auto" the runtime picks the window
  // itself and reports 4096. The next load sends the same 2048 without a mode and gets it.
  EXPECT_EQ(json::parse(load.body).at("context_size"), 4096);
  EXPECT_EQ(runtime.system()->at("current_model"), "stand-in-echo-1b");
  // There is no unload in between: loading a model that is already loaded must succeed and apply
  // the new window, which the system report then shows as well.
  load = runtime.request("POST", "/api/models/stand-in-echo-1b/load", R"({"context_size":2048})");
  EXPECT_EQ(json::parse(load.body).at("context_size"), 2048);
  EXPECT_EQ(runtime.system()->at("context_size"), 2048);
  EXPECT_EQ(
      json::parse(runtime.request("GET", "/api/models/stand-in-echo-1b/status").body).at("loaded"),
      true);
  EXPECT_EQ(runtime.request("POST", "/api/models/stand-in-echo-1b/unload").status, 200);
  EXPECT_TRUE(runtime.system()->at("current_model").is_null());
  EXPECT_EQ(runtime.request("POST", "/api/models/nope/load", "{}").status, 404);

  // Pull: the bytes are fixed per id, so a wrong hash is refused.
  EXPECT_EQ(runtime
                .request("POST", "/api/models/pull",
                         R"({"name":"Tiny Chat","quantization":"Q8_0","sha256":"00"})")
                .status,
            422);
  HttpAnswer pulled =
      runtime.request("POST", "/api/models/pull", R"({"name":"Tiny Chat","quantization":"Q8_0"})");
  ASSERT_EQ(pulled.status, 200) << pulled.body;
  json::object entry = parse_object(pulled.body);
  // The id is built from the name and the quantization: "Tiny Chat" and "Q8_0" are lower-cased,
  // the space and the underscore become hyphens, and a hyphen joins the two. The file takes the id
  // plus ".gguf".
  EXPECT_EQ(entry.at("id"), "tiny-chat-q8-0");
  EXPECT_EQ(text(entry.at("sha256")), sha256sum(home.models_dir() / "tiny-chat-q8-0.gguf"));

  // Import registers a file where it lies.
  TempDir elsewhere;
  // The id of an import comes from the file name without its extension, so "My Model.gguf" is
  // listed as "my-model" below. The file lies outside the models directory, which is what the
  // delete step at the end needs.
  fs::path gguf = elsewhere.write("My Model.gguf", "GGUF imported");
  HttpAnswer imported = runtime.request("POST", "/api/models/import",
                                        json::serialize(json::object{{"path", gguf.string()}}));
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(text(json::parse(imported.body).at("imported").at(0).at("file_path")), gguf.string());
  json::array listed = json::parse(runtime.request("GET", "/v1/models").body).at("data").as_array();
  // Collected in a set so that the check does not depend on the order of the list. The refused
  // pull must have left no entry behind either.
  std::set<std::string> ids;
  for (const auto& model : listed) ids.insert(std::string(model.at("id").as_string()));
  EXPECT_EQ(ids, (std::set<std::string>{"stand-in-echo-1b", "tiny-chat-q8-0", "my-model"}));

  // Delete removes the runtime's own file, never an imported one.
  EXPECT_EQ(runtime.request("DELETE", "/api/models/tiny-chat-q8-0").status, 200);
  EXPECT_FALSE(fs::exists(home.models_dir() / "tiny-chat-q8-0.gguf"));
  EXPECT_EQ(runtime.request("DELETE", "/api/models/my-model").status, 200);
  // The file has to survive while its entry goes; the 404 that follows shows that the entry really
  // was removed.
  EXPECT_TRUE(fs::exists(gguf));
  EXPECT_EQ(runtime.request("GET", "/api/models/my-model/status").status, 404);

  json::value status = json::parse(runtime.request("GET", "/api/status").body);
  EXPECT_EQ(status.at("status"), "ok");
  // The parameter n caps the number of lines, so this needs two or more lines in the log by now. A
  // negative count is a bad request, not an empty list.
  json::value logs = json::parse(runtime.request("GET", "/api/logs?n=2").body);
  EXPECT_EQ(logs.at("lines").as_array().size(), 2u);
  EXPECT_EQ(runtime.request("GET", "/api/logs?n=-1").status, 400);
}

// Two passes, one with a list of origins and one with the star. Each starts its own runtime,
// because the setting is handed over in the environment at start.
TEST(RuntimeStandIn, CorsFollowsCorsOrigins) {
  StandInHome home;
  for (const char* origins : {"http://localhost:5173,http://127.0.0.1:5173", "*"}) {
    SCOPED_TRACE(origins);
    StandInOptions options;
    options.env = {{"CORS_ORIGINS", origins}};
    StandInRuntime runtime(home, options);
    bool any = std::string_view(origins) == "*";
    HttpAnswer preflight =
        runtime.request("OPTIONS", "/v1/chat/completions", {},
                        {"Origin: http://127.0.0.1:5173", "Access-Control-Request-Method: POST",
                         "Access-Control-Request-Headers: content-type"});
    EXPECT_EQ(preflight.status, 204);
    // With a list, the answer names just the origin that asked, here the second of the two, not
    // the whole list. With the star it sends the star itself.
    EXPECT_TRUE(preflight.has_header(any ? "Access-Control-Allow-Origin: *"
                                         : "Access-Control-Allow-Origin: http://127.0.0.1:5173"));
    EXPECT_TRUE(preflight.has_header("Access-Control-Allow-Methods:"));

    HttpAnswer stranger =
        runtime.request("OPTIONS", "/api/system", {},
                        {"Origin: https://evil.example", "Access-Control-Request-Method: GET"});
    // An origin outside the list gets 403 and no allow header; with the star the same request
    // passes like any other preflight.
    EXPECT_EQ(stranger.status, any ? 204 : 403);
    EXPECT_EQ(stranger.has_header("Access-Control-Allow-Origin"), any);

    // Browsers check the allow header on the actual response too, so a correct preflight alone
    // would not let a page read the answer.
    HttpAnswer get = runtime.request("GET", "/api/system", {}, {"Origin: http://localhost:5173"});
    EXPECT_EQ(get.status, 200);
    EXPECT_TRUE(get.has_header("Access-Control-Allow-Origin:"));
  }
}

// --- modes ------------------------------------------------------------------

TEST(RuntimeStandIn, BusyAndForeignAreReadOnEverySystemRequest) {
  StandInHome home;
  StandInRuntime runtime(home);
  // The modes file is rewritten while the runtime is up, with no restart, so the very next system
  // request has to show the change.
  home.write_modes({"busy"});
  json::value system = runtime.system().value();
  EXPECT_EQ(system.at("engine_state"), "generating");
  EXPECT_EQ(system.at("queue_depth"), 3);
  home.write_modes({"foreign"});
  system = runtime.system().value();
  EXPECT_NE(system.at("service"), "kavorent-runtime");
  // Back to 0 from the 3 of "busy": writing the modes replaces the earlier lines instead of adding
  // to them.
  EXPECT_EQ(system.at("queue_depth"), 0);
  home.write_modes({});
  EXPECT_EQ(runtime.system()->at("service"), "kavorent-runtime");
}

// Each failing start needs a home of the right variant, since vulkan-fail acts on the Vulkan build
// alone. The start line on stdout must appear even when the start then fails.
TEST(RuntimeStandIn, StartModesPlayFailures) {
  struct Case {
    const char* variant;
    std::vector<std::string> modes;
    int exit_code;
    std::vector<const char*> stderr_has;
  };
  const std::vector<Case> cases = {
      {"cpu", {"exit:3"}, 3, {"kavorent-runtime: models"}},
      {"vulkan",
       {"vulkan-fail"},
       1,
       {"failed to initialize vulkan", "libvulkan.so.1: cannot open shared object file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modes.front());
    StandInHome home(c.variant);
    // Readiness is not awaited, because these runtimes exit on their own; the exit code is what
    // the test waits for.
    StandInRuntime runtime(home, with_modes(c.modes, false));
    auto status = runtime.wait_exit(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, c.exit_code);
    runtime.stop();  // collects all output
    EXPECT_THAT(runtime.stdout_text(), HasSubstr("kavorent-runtime "));
    for (const char* text : c.stderr_has) EXPECT_THAT(runtime.stderr_text(), HasSubstr(text));
  }

  // vulkan-fail concerns the Vulkan build only; long-line prints one line.
  StandInHome cpu("cpu");
  StandInRuntime runtime(cpu, with_modes({"vulkan-fail", "long-line:5000"}));
  // The line feeds on both sides make this a complete line of exactly 5000 characters; a cut or
  // wrapped line would not match.
  EXPECT_THAT(runtime.stdout_text(), HasSubstr("\n" + std::string(5000, 'x') + "\n"));
}

// The pause is a lower bound on the stream's duration, which a busy machine
// only lengthens; the answer itself is unchanged.
TEST(RuntimeStandIn, TokenDelayPausesBeforeEachStreamedToken) {
  StandInHome home;
  StandInRuntime runtime(home);
  home.write_modes({"token-delay-ms:150"});
  // The steady clock does not jump when the system time is set. It is read before the request is
  // sent, so the measured time covers the whole stream.
  auto started = std::chrono::steady_clock::now();
  HttpAnswer answer =
      runtime.request("POST", "/v1/chat/completions", chat_body({user("hello stand-in")}, true));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(answer.status, 200);
  std::string text;
  for (const json::object& chunk : stream_chunks(answer.body)) {
    const json::object& delta = chunk.at("choices").at(0).at("delta").as_object();
    if (delta.contains("content")) text += delta.at("content").as_string();
  }
  EXPECT_EQ(text, "echo: hello stand-in");
  EXPECT_GE(took, 3 * 150ms) << "one pause before each of the three tokens";
}

// "chat-status:N" fails every chat request, whole or streamed, with N and an
// error object, while the rest of the API (a model load) keeps working; the
// file is read per request, so removing the line restores the answers.
TEST(RuntimeStandIn, ChatStatusFailsChatRequestsOnly) {
  StandInHome home;
  StandInRuntime runtime(home);
  home.write_modes({"chat-status:500"});
  for (bool stream : {false, true}) {
    HttpAnswer answer =
        runtime.request("POST", "/v1/chat/completions", chat_body({user("hello")}, stream));
    EXPECT_EQ(answer.status, 500) << answer.body;
    // Even for a streamed request the failure comes as one plain JSON object, not as events, so
    // the body can be parsed directly.
    json::object error = parse_object(answer.body).at("error").as_object();
    EXPECT_EQ(text(error.at("type")), "server_error");
    EXPECT_THAT(text(error.at("message")), HasSubstr("500"));
  }
  EXPECT_EQ(runtime.request("POST", "/api/models/stand-in-echo-1b/load", "{}").status, 200);

  home.write_modes({"chat-status:503"});
  EXPECT_EQ(runtime.request("POST", "/v1/chat/completions", chat_body({user("x")}, false)).status,
            503);
  home.write_modes({});
  EXPECT_EQ(runtime.request("POST", "/v1/chat/completions", chat_body({user("x")}, false)).status,
            200);
}

// "output-limit:N" is the server's own output limit: a request without
// max_tokens is cut at N tokens with the finish reason "length", whole or
// streamed; a request's own max_tokens wins; the file is read per request.
TEST(RuntimeStandIn, OutputLimitCutsRequestsWithoutTheirOwn) {
  StandInHome home;
  StandInRuntime runtime(home);
  struct Case {
    const char* name;
    std::vector<std::string> modes;
    json::object extra;
    const char* content;
    const char* finish;
  };
  // The full answer is "echo: one two three", four tokens. A server limit of 2 leaves "echo: one".
  // A request limit of 8 is above the four, so nothing is cut although the server's limit is 2. A
  // request limit of 3 under a server limit of 8 leaves "echo: one two".
  const std::vector<Case> cases = {
      {"the server's limit cuts", {"output-limit:2"}, {}, "echo: one", "length"},
      {"the request's own limit wins",
       {"output-limit:2"},
       {{"max_tokens", 8}},
       "echo: one two three",
       "stop"},
      {"the request's own limit cuts",
       {"output-limit:8"},
       {{"max_tokens", 3}},
       "echo: one two",
       "length"},
      {"no limit after the line goes", {}, {}, "echo: one two three", "stop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written for each case, so every case replaces the modes of the one before; the last one
    // writes an empty list to lift the limit.
    home.write_modes(c.modes);
    for (bool stream : {false, true}) {
      HttpAnswer answer = runtime.request("POST", "/v1/chat/completions",
                                          chat_body({user("one two three")}, stream, c.extra));
      ASSERT_EQ(answer.status, 200) << answer.body;
      std::string content;
      std::string finish;
      if (stream) {
        for (const json::object& chunk : stream_chunks(answer.body)) {
          const json::object& choice = chunk.at("choices").at(0).as_object();
          const json::object& delta = choice.at("delta").as_object();
          if (delta.contains("content")) content += delta.at("content").as_string();
          // The key must be in every chunk, as at() throws without it, but it may hold null while
          // the answer is still running. Only a string is taken as the reason.
          if (choice.at("finish_reason").is_string())
            finish = choice.at("finish_reason").as_string();
        }
      } else {
        const json::object body = parse_object(answer.body);
        const json::object& choice = body.at("choices").at(0).as_object();
        content = choice.at("message").at("content").as_string();
        finish = choice.at("finish_reason").as_string();
      }
      EXPECT_EQ(content, c.content) << "stream " << stream;
      EXPECT_EQ(finish, c.finish) << "stream " << stream;
    }
  }
}

// Two ways of not answering: "never-ready" must not become ready yet keep running, and "hang" must
// accept connections without a reply. Each runtime has its own block, so the first is gone before
// the second starts in the same home.
TEST(RuntimeStandIn, NeverReadyAndHangDoNotAnswer) {
  StandInHome home;
  {
    StandInRuntime runtime(home, with_modes({"never-ready"}, false));
    EXPECT_FALSE(runtime.wait_ready(1s));
    EXPECT_FALSE(runtime.wait_exit(10ms).has_value()) << "it keeps running";
  }
  {
    StandInRuntime runtime(home, with_modes({"hang"}, false));
    // Connections are taken but never answered: the request runs into its
    // own time-out instead of being refused.
    platform::Command command("curl");
    // The body is thrown away and curl prints its own exit code, so stdout holds nothing but that
    // number. The limit of one second turns the missing reply into a time-out.
    command.args({"-s", "--noproxy", "*", "-m", "1", "-o", "/dev/null", "-w", "%{exitcode}"})
        .arg(runtime.base_url() + "/api/system");
    // Refused (7) until the listener is up, then CURLE_OPERATION_TIMEDOUT.
    EXPECT_TRUE(eventually([&] {
      // The printed code is compared and not the status of the process, because here curl is
      // expected to fail.
      auto result = platform::output(command);
      return result.has_value() && result->stdout_text == "28";
    }));
    // SIGTERM still ends it.
    runtime.signal(SIGTERM);
    auto status = runtime.wait_exit(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
  }
}

// --- stop -------------------------------------------------------------------

TEST(RuntimeStandIn, ShutdownEndsTheRuntimeAndItsWorker) {
  StandInHome home;
  StandInRuntime runtime(home, with_modes({"shutdown-delay:300"}));
  // Both processes must be there before the stop; otherwise an empty group at the end would say
  // nothing about the worker.
  ASSERT_EQ(runtime.group_members().size(), 2u);
  HttpAnswer answer = runtime.request("POST", "/api/shutdown");
  EXPECT_EQ(answer.status, 200);
  // The delay keeps it up for a while after the answer.
  EXPECT_FALSE(runtime.wait_exit(100ms).has_value());
  auto status = runtime.wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  // Awaited apart from the exit of the runtime, as the worker may take a moment longer to leave.
  EXPECT_TRUE(runtime.wait_group_empty(20s));
}

// SIGTERM goes once to the runtime alone and once to the whole group. In both passes the exit code
// is 0 and the worker must be gone, so it does not depend on getting the signal itself.
TEST(RuntimeStandIn, SigtermEndsTheRuntimeAndItsWorker) {
  StandInHome home;
  for (bool whole_group : {false, true}) {
    SCOPED_TRACE(whole_group ? "group" : "runtime only");
    StandInRuntime runtime(home);
    ASSERT_EQ(runtime.group_members().size(), 2u);
    if (whole_group) {
      ASSERT_TRUE(runtime.signal_group(SIGTERM));
    } else {
      runtime.signal(SIGTERM);
    }
    auto status = runtime.wait_exit(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(runtime.wait_group_empty(20s));
  }
}

// SIGKILL can't be caught, so the runtime has no chance to stop its worker; the worker must notice
// the loss by itself. The exit code is not checked, since the process ends by a signal.
TEST(RuntimeStandIn, WorkerLeavesWhenTheRuntimeIsKilled) {
  StandInHome home;
  StandInRuntime runtime(home);
  runtime.signal(SIGKILL);
  ASSERT_TRUE(runtime.wait_exit(30s).has_value());
  EXPECT_TRUE(runtime.wait_group_empty(20s));
}

TEST(RuntimeStandIn, IgnoreTermModesOutliveSigterm) {
  StandInHome home;
  {
    StandInRuntime runtime(home, with_modes({"ignore-term"}));
    ASSERT_TRUE(runtime.signal_group(SIGTERM));
    EXPECT_FALSE(runtime.wait_exit(300ms).has_value());
    // Still running is not enough: the runtime must also go on answering after the signal it
    // ignores.
    EXPECT_TRUE(runtime.system().has_value());
  }
  {
    // The runtime goes; its worker stays in the group until it is killed.
    StandInRuntime runtime(home, with_modes({"worker-ignore-term"}));
    ASSERT_TRUE(runtime.signal_group(SIGTERM));
    auto status = runtime.wait_exit(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
    // The pause gives a worker that does obey SIGTERM time to leave. Counting at once could find
    // it still there and pass for the wrong reason.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(runtime.group_members().size(), 1u);
    // A process can't ignore SIGKILL, so this clears the last member of the group. The group can
    // still be signalled although the runtime that started it has exited.
    ASSERT_TRUE(runtime.signal_group(SIGKILL));
    EXPECT_TRUE(runtime.wait_group_empty(20s));
  }
}

}  // namespace
}  // namespace zendrik::test
