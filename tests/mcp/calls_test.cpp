// Tool calls, cancellation and listing against real servers: the recording
// server of peers/ (which writes down every call that reached it), the npm
// server-everything through the command table as the main window calls it,
// and the scripted server that stops reading its input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "mcp/calls.h"
#include "mcp/commands.h"
#include "mcp/start.h"
#include "mcp/state.h"
#include "mcp/test_support.h"
#include "platform/child_command.h"
#include "support/test_time.h"

namespace zendrik::mcp {
namespace {

namespace json = boost::json;
using zendrik::test::eventually;

std::filesystem::path peers_dir() {
  return zendrik::test::source_dir() / "tests" / "mcp" / "peers";
}

// The start answer carries the binding that names this very run of the server. Later calls pass it
// back, and after a restart the old one is refused.
McpBinding binding_of(const json::value& started) {
  return JsonType<McpBinding>::read(started.at("_zendrikBinding")).value();
}

// Scope, chat and run are fixed, so within one binding the operation alone tells two requests
// apart.
McpRequestContext context(const McpBinding& binding, std::string operation,
                          std::optional<std::uint64_t> timeout_ms = std::nullopt) {
  return McpRequestContext{{"acc", "ws"}, "chat", "run", std::move(operation), binding, timeout_ms};
}

// code, noEffect and name of a refusal, in one comparable text.
std::string refusal(const std::expected<json::value, McpRequestError>& answer) {
  if (answer) return "answered " + to_sorted_json(*answer);
  const auto& e = answer.error();
  return e.code() + (e.no_effect() ? " noEffect" : " effect unknown") + " " + e.name();
}

// Shared by the tests below: state_ holds the servers they start, and TearDown ends those still
// running. The recording server writes its log under the test's home, where logged() reads it
// back.
class McpCalls : public ::testing::Test, public test::McpProcessTest {
 protected:
  void TearDown() override { shutdown_all(state_); }

  StdioStart recording(const std::string& id) const {
    StdioStart start;
    start.id = id;
    start.command = ZENDRIK_TEST_NODE;
    start.args = {(peers_dir() / "recording-server.mjs").string()};
    start.env = std::map<std::string, std::string>{{"RECORDING_LOG", log_path().string()}};
    return start;
  }
  McpBinding start(const StdioStart& start) {
    // A failed start is recorded and yields an empty binding, because ASSERT cannot be used in a
    // function that returns a value.
    auto started = mcp_start_server(state_, start);
    EXPECT_TRUE(started) << started.error();
    return started ? binding_of(*started) : McpBinding{};
  }
  std::filesystem::path log_path() const { return home() / "calls.log"; }
  // The entries of the recording server's log with this event.
  std::vector<json::value> logged(std::string_view event) const {
    // A missing log gives an empty list, so this can be polled before the server has written
    // anything. Lines that do not parse are skipped, such as one caught half written.
    std::vector<json::value> out;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) {
      auto entry = parse_json(line);
      if (entry && entry->at("event").as_string() == event) out.push_back(*entry);
    }
    return out;
  }
  // Returns a copy of the flags taken inside with(), so the caller can look at them while the call
  // is still running. The server must have been started and the context must be valid, since the
  // lookups are used unchecked.
  ControlFlags flags(const std::string& id, const McpRequestContext& ctx) {
    auto slot = get(state_, id);
    auto control = request_control(**slot, ctx);
    return (*control)->with([](ControlFlags& f) { return f; }).value();
  }
  McpState state_;
};

// The asking server of peers/ sends an elicitation/create of its own in the
// middle of the call; the refusal reaches it and the call ends with its
// result, long before the call's deadline.
TEST_F(McpCalls, AServersRequestDuringACallIsRefusedAndTheCallEndsWithItsResult) {
  StdioStart asking;
  asking.id = "asking";
  asking.command = ZENDRIK_TEST_NODE;
  asking.args = {(peers_dir() / "asking-server.mjs").string(), "stdio"};
  const McpBinding binding = start(asking);
  auto answer = mcp_call_tool(state_, "asking", "ask", json::object{}, context(binding, "op"));
  ASSERT_TRUE(answer) << answer.error().message();
  // The server puts the refusal it received into its own result, so the text shows what was sent
  // back to it. -32601 is JSON-RPC's code for an unknown method.
  EXPECT_EQ(answer->at("content").at(0).at("text"),
            "refused: -32601 MCP error -32601: Method not found");
}

TEST_F(McpCalls, EachOperationIsSentAtMostOnceAndRefusalsTellWhetherItWasSent) {
  const McpBinding binding = start(recording("rec"));
  const json::value hello = json::object{{"text", "привет"}};

  auto first = mcp_call_tool(state_, "rec", "echo", hello, context(binding, "op-1"));
  ASSERT_TRUE(first) << refusal(first);
  EXPECT_EQ(first->at("content").at(0).at("text"), "привет");
  // The first call did reach the server, so the repeat cannot promise that nothing happened:
  // "effect unknown". The log still holding one call shows that the repeat was not sent.
  auto again = mcp_call_tool(state_, "rec", "echo", hello, context(binding, "op-1"));
  EXPECT_EQ(refusal(again), "mcp_duplicate_request effect unknown Error");
  EXPECT_EQ(logged("call").size(), 1u);

  // A cancel that comes first is remembered and keeps the call from going out.
  auto early = mcp_cancel_request(state_, "rec", context(binding, "op-2"));
  ASSERT_TRUE(early);
  EXPECT_EQ(to_sorted_json(*early),
            R"({"effectCancelled":false,"finished":false,"sent":false,"waitingCancelled":true})");
  auto refused = mcp_call_tool(state_, "rec", "echo", hello, context(binding, "op-2"));
  EXPECT_EQ(refusal(refused), "mcp_cancelled noEffect AbortError");
  EXPECT_EQ(refused.error().message(), kCancelledBeforeSend);
  // The first call after the cancel reports the cancel, the next one only that the operation is
  // used up. Both say noEffect, because op-2 never went out.
  EXPECT_EQ(refusal(mcp_call_tool(state_, "rec", "echo", hello, context(binding, "op-2"))),
            "mcp_duplicate_request noEffect Error");
  EXPECT_EQ(logged("call").size(), 1u);

  // A cancel after the end only reports.
  auto late = mcp_cancel_request(state_, "rec", context(binding, "op-1"));
  EXPECT_EQ(to_sorted_json(*late),
            R"({"effectCancelled":false,"finished":true,"sent":true,"waitingCancelled":false})");

  // Null arguments reach the server as null; a JSON-RPC error is cut.
  (void)mcp_call_tool(state_, "rec", "echo", nullptr, context(binding, "op-null"));
  // One entry from op-1 and one from op-null: neither the repeat nor the cancelled operation left
  // a trace.
  ASSERT_EQ(logged("call").size(), 2u);
  EXPECT_TRUE(logged("call").back().at("arguments").is_null());
  auto failed = mcp_call_tool(state_, "rec", "fail", json::object{}, context(binding, "op-fail"));
  EXPECT_EQ(refusal(failed), "mcp_request_failed effect unknown Error");
  EXPECT_EQ(failed.error().message(), std::string(kErrorMessageLimit, 'f'));

  // A restart gives a fresh slot: the same operations are accepted again.
  const McpBinding restarted = start(recording("rec"));
  // The old binding is refused even for an operation the new slot has never seen, while the same
  // id under the new binding runs.
  EXPECT_EQ(refusal(mcp_call_tool(state_, "rec", "echo", hello, context(binding, "op-1"))),
            "mcp_binding_changed noEffect Error");
  EXPECT_TRUE(mcp_call_tool(state_, "rec", "echo", hello, context(restarted, "op-1")));
}

TEST_F(McpCalls, ContextsAndDeadlinesAreCheckedBeforeAnythingIsRecorded) {
  StdioStart short_lived = recording("rec");
  short_lived.timeout_ms = 500;
  const McpBinding binding = start(recording("rec"));
  const json::value hello = json::object{{"text", "x"}};
  // Each outcome is a prefix of the text from refusal(); a leading '!' means that the text must
  // not start with the rest.
  struct Case {
    const char* what;
    McpRequestContext ctx;
    std::string outcome;
  };
  McpRequestContext tab = context(binding, "op-tab");
  tab.chat_id = "a\tb";
  McpRequestContext long_op = context(binding, std::string(257, 'o'));
  // The deadlines probe both ends of the accepted range: 99 and 300001 ms are refused, 300000 is
  // answered.
  const Case cases[] = {
      {"99 ms", context(binding, "op-99", 99), "mcp_invalid_deadline noEffect Error"},
      {"300001 ms", context(binding, "op-300001", 300001), "mcp_invalid_deadline noEffect Error"},
      // 100 ms is a valid deadline; whether the echo beats it depends on the
      // machine's load, so only the refusal of the deadline itself is ruled out.
      {"100 ms", context(binding, "op-100", 100), "!mcp_invalid_deadline"},
      {"300000 ms", context(binding, "op-300000", 300000), "answered"},
      {"a tab in the chat id", tab, "mcp_invalid_scope noEffect Error"},
      {"a 257-byte operation", long_op, "mcp_invalid_scope noEffect Error"},
      {"Cyrillic ids", context(binding, "операция"), "answered"},
  };
  for (const auto& c : cases) {
    auto answer = mcp_call_tool(state_, "rec", "echo", hello, c.ctx);
    if (c.outcome.starts_with('!'))
      EXPECT_FALSE(refusal(answer).starts_with(c.outcome.substr(1)))
          << c.what << ": " << refusal(answer);
    else
      EXPECT_TRUE(refusal(answer).starts_with(c.outcome)) << c.what << ": " << refusal(answer);
  }
  // The refused deadlines recorded nothing: the same operation still runs.
  EXPECT_TRUE(mcp_call_tool(state_, "rec", "echo", hello, context(binding, "op-99")));

  // The connection's own deadline caps the context's.
  const McpBinding quick = start(short_lived);
  auto slow = mcp_call_tool(state_, "rec", "sleep", json::object{{"ms", 3000}},
                            context(quick, "op-slow", 300000));
  EXPECT_EQ(refusal(slow), "mcp_request_failed effect unknown Error");
  EXPECT_EQ(slow.error().message(), kCallDeadline);

  EXPECT_EQ(refusal(mcp_call_tool(state_, "gone", "echo", hello, context(quick, "op"))),
            "mcp_unavailable noEffect Error");
}

TEST_F(McpCalls, TheOperationLimitRefusesNewOperationsOnly) {
  const McpBinding binding = start(recording("rec"));
  // Cancellations make records without contacting the server.
  for (int i = 0; i < 4096; ++i)
    ASSERT_TRUE(mcp_cancel_request(state_, "rec", context(binding, "op-" + std::to_string(i))));
  // The loop filled the records op-0 to op-4095, so op-4096 would be the 4097th. Both a cancel and
  // a call are refused for it, as either one would need a new record.
  EXPECT_EQ(refusal(mcp_cancel_request(state_, "rec", context(binding, "op-4096"))),
            "mcp_request_limit noEffect Error");
  EXPECT_EQ(refusal(mcp_call_tool(state_, "rec", "echo", json::object{{"text", "x"}},
                                  context(binding, "op-4096"))),
            "mcp_request_limit noEffect Error");
  // op-7 already has its record, so the full table does not matter and it gets the answer its
  // early cancel earned.
  EXPECT_EQ(refusal(mcp_call_tool(state_, "rec", "echo", json::object{{"text", "x"}},
                                  context(binding, "op-7"))),
            "mcp_cancelled noEffect AbortError");
  EXPECT_TRUE(logged("call").empty());
}

TEST_F(McpCalls, ACancelOrAStopEndsAWaitingCallBeforeTheServerFinishes) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "cancel");
    const McpBinding binding = start(recording("rec"));
    const auto ctx = context(binding, "sleeper");
    auto call = std::async(std::launch::async, [&] {
      return mcp_call_tool(state_, "rec", "sleep", json::object{{"ms", 10000}}, ctx);
    });
    // Waiting for the log entry makes sure the call has reached the server. A cancel that came
    // sooner would be an early one, with "sent" false and a noEffect refusal.
    ASSERT_TRUE(eventually([&] { return !logged("call").empty(); }));
    if (stop) {
      ASSERT_TRUE(mcp_stop_server(state_, "rec", std::nullopt));
    } else {
      auto cancelled = mcp_cancel_request(state_, "rec", ctx);
      // Only the waiting is cancelled. The server may still be at work, so effectCancelled stays
      // false.
      EXPECT_EQ(
          to_sorted_json(*cancelled),
          R"({"effectCancelled":false,"finished":false,"sent":true,"waitingCancelled":true})");
    }
    auto answer = call.get();
    EXPECT_EQ(refusal(answer), "mcp_cancelled effect unknown AbortError");
    EXPECT_EQ(answer.error().message(), kCancelledWhileWaiting);
    // The tool logs this event when its 10 seconds are over, so its absence shows that the call
    // returned early.
    EXPECT_TRUE(logged("sleep-end").empty());
    // The next pass must start with an empty log, or the old entry would satisfy its wait before
    // the new call has gone out.
    std::filesystem::remove(log_path());
  }
}

// Runs the scripted server in a mode where it leaves its input unread until the resume file
// exists, and writes what it then reads to the received file. Tests can so block the pipe at will
// and later check exactly which frames got through.
class McpStuckServer : public McpCalls {
 protected:
  void SetUp() override {
    StdioStart stall = fake("stuck", "stall");
    stall.env->emplace("FAKE_MCP_RESUME", resume().string());
    stall.env->emplace("FAKE_MCP_RECEIVED", received().string());
    binding_ = start(stall);
  }
  std::filesystem::path resume() const { return home() / "resume"; }
  std::filesystem::path received() const { return home() / "received"; }
  // Binary mode and the raw stream iterator keep the bytes as they are. A file that does not exist
  // yet reads as empty, which suits polling.
  std::string received_text() const {
    std::ifstream in(received(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A call whose frame fills the pipe, so that its writer holds the stdin
  // lock; waits until it did.
  std::future<std::expected<json::value, McpRequestError>> fill_the_pipe() {
    // A 1 MiB text is far more than a pipe holds by default, so the write stays stuck while the
    // server does not read. The lambda copies ctx because it outlives this function. The caller
    // has to keep the future: one from std::async waits for its call when destroyed, and this call
    // ends only once the server is stopped or a deadline passes.
    const auto ctx = context(binding_, "filler");
    auto call = std::async(std::launch::async, [this, ctx] {
      return mcp_call_tool(state_, "stuck", "echo",
                           json::object{{"text", std::string(1 << 20, 'F')}}, ctx);
    });
    EXPECT_TRUE(eventually([&] { return flags("stuck", ctx).sent; }));
    return call;
  }
  McpBinding binding_;
};

TEST_F(McpStuckServer, WritersAreBoundedAndALateFrameIsNeverWritten) {
  auto filler = fill_the_pipe();
  // Its deadline passes while its writer waits for the pipe.
  auto late = mcp_call_tool(state_, "stuck", "echo", json::object{{"text", "LATE-FRAME"}},
                            context(binding_, "late", 300));
  // Its writer never got the lock, so not a byte was written and the refusal can say noEffect,
  // unlike a deadline that passes after sending.
  EXPECT_EQ(refusal(late), "mcp_request_failed noEffect Error");
  EXPECT_EQ(late.error().message(), kCallDeadline);

  // The late writer gives up on its own; only the filler's remains.
  auto slot = get(state_, "stuck").value();
  // The seven calls below need every free place, so the late writer must have given up its own
  // first.
  ASSERT_TRUE(eventually([&] { return slot->stdio_writers.load() == 1; }));

  std::vector<std::future<std::expected<json::value, McpRequestError>>> waiting;
  for (int i = 0; i < 7; ++i)
    waiting.push_back(std::async(std::launch::async, [this, i] {
      return mcp_call_tool(state_, "stuck", "echo",
                           json::object{{"text", "WAITING-" + std::to_string(i)}},
                           context(binding_, "waiting-" + std::to_string(i)));
    }));
  // The filler and the seven waiting calls make eight writers, which has to equal
  // kMaxStdioWriters. If that limit changes, the loop counts here must change with it.
  ASSERT_TRUE(eventually([&] { return slot->stdio_writers.load() == kMaxStdioWriters; }));
  auto ninth = mcp_call_tool(state_, "stuck", "echo", json::object{{"text", "NINTH"}},
                             context(binding_, "ninth"));
  // Over the limit a call is turned away instead of queued, and as nothing was written it has no
  // effect.
  EXPECT_EQ(refusal(ninth), "mcp_request_failed noEffect Error");
  EXPECT_EQ(ninth.error().message(), kWriterLimit);

  // Once the server reads again every waiting frame goes out, the late one
  // never.
  std::ofstream(resume()).put('\n');
  ASSERT_TRUE(eventually([&] { return received_text().find("WAITING-6") != std::string::npos; }));
  // Waiting writers need not get the lock in the order they came, so seeing WAITING-6 does not
  // prove that the others are out. The count reaching zero does.
  ASSERT_TRUE(eventually([&] { return slot->stdio_writers.load() == 0; }));
  const std::string bytes = received_text();
  for (int i = 0; i < 7; ++i)
    EXPECT_NE(bytes.find("WAITING-" + std::to_string(i)), std::string::npos) << i;
  EXPECT_EQ(bytes.find("LATE-FRAME"), std::string::npos);
  EXPECT_EQ(bytes.find("NINTH"), std::string::npos);
  ASSERT_TRUE(mcp_stop_server(state_, "stuck", std::nullopt));
  // The frames were delivered but not answered, so the stop ends these calls while they wait, and
  // their effect is unknown.
  EXPECT_EQ(refusal(filler.get()), "mcp_cancelled effect unknown AbortError");
  for (auto& call : waiting)
    EXPECT_EQ(refusal(call.get()), "mcp_cancelled effect unknown AbortError");
}

TEST_F(McpStuckServer, AListingGivesUpOnABlockedPipeAndFreesTheLifecycle) {
  auto filler = fill_the_pipe();
  auto listing =
      std::async(std::launch::async, [&] { return mcp_list_tools(state_, "stuck", binding_); });
  // The stop waits for the listing's lifecycle lock, then ends the server.
  auto conn = get(state_, "stuck").value()->conn;
  // Two pending requests are the filler and the listing. Only then is the stop started, so that it
  // finds the listing under way and has to queue behind it.
  ASSERT_TRUE(eventually([&] { return conn->pending_count() == 2; }));
  auto stop = std::async(std::launch::async,
                         [&] { return mcp_stop_server(state_, "stuck", std::nullopt); });
  auto listed = listing.get();
  ASSERT_FALSE(listed);
  // The listing ends by its own timeout although its frame is stuck behind the filler. If it kept
  // waiting for the pipe, the stop would never get the lifecycle lock.
  EXPECT_EQ(listed.error(), "MCP: таймаут ответа на tools/list");
  EXPECT_TRUE(stop.get());
  EXPECT_FALSE(any_alive());
  EXPECT_EQ(refusal(filler.get()), "mcp_cancelled effect unknown AbortError");
}

// ---- Through the command table, as the main window calls ------------------

class McpCommands : public McpCalls {
 protected:
  // The states have to be registered before the app is built from them. app_ is also declared
  // after states_, so it is destroyed first.
  void SetUp() override {
    auto built = build_command_table(builtin_catalogue_text(), register_commands);
    ASSERT_TRUE(built) << built.error();
    table_ = std::move(*built);
    register_states(states_);
    app_ = std::make_unique<HeadlessApp>(states_);
  }
  void TearDown() override { shutdown_all(*states_.get<McpState>()); }
  Answer run(std::string_view name, const json::value& args) {
    return zendrik::test::dispatch_once(*table_, *app_, name, to_sorted_json(args));
  }
  json::value everything(const std::string& id, const json::value& env) {
    json::object args{{"id", id},
                      {"command", ZENDRIK_TEST_NODE},
                      {"args", json::array{(peers_dir() / "node_modules" / "@modelcontextprotocol" /
                                            "server-everything" / "dist" / "index.js")
                                               .string(),
                                           "stdio"}}};
    // A null env leaves the key out altogether instead of passing null.
    if (!env.is_null()) args["env"] = env;
    Answer started = run("mcp_start_server", args);
    EXPECT_TRUE(started.ok) << to_sorted_json(started.value);
    return started.value.at("_zendrikBinding");
  }
  // The operation id doubles as the run id, so it is copied twice and not moved. The binding goes
  // back as the raw JSON that the start returned.
  json::object call_args(const std::string& id, const json::value& binding, std::string tool,
                         json::value arguments, std::string op) {
    return json::object{
        {"id", id},
        {"name", std::move(tool)},
        {"arguments", std::move(arguments)},
        {"context", json::object{{"scope", json::object{{"accountId", "interactive"},
                                                        {"workspaceId", "interactive"}}},
                                 {"chatId", "interactive"},
                                 {"runId", op},
                                 {"operationId", op},
                                 {"connectionBinding", binding}}}};
  }
  std::unique_ptr<CommandTable> table_;
  StateRegistry states_;
  std::unique_ptr<HeadlessApp> app_;
};

TEST_F(McpCommands, ListAndCallTheToolsOfServerEverything) {
  const json::value binding = everything("ev", json::object{{"ZENDRIK_EXTRA", "дa"}});
  Answer listed = run("mcp_list_tools", json::object{{"id", "ev"}, {"binding", binding}});
  ASSERT_TRUE(listed.ok) << to_sorted_json(listed.value);
  std::set<std::string> names;
  for (const auto& tool : listed.value.as_array()) names.emplace(tool.at("name").as_string());
  // Checks for the tools needed here and lets the server offer more.
  for (const char* name : {"echo", "get-sum", "get-env", "trigger-long-running-operation"})
    EXPECT_TRUE(names.contains(name)) << name;

  const std::string text = "Съешь же ещё этих мягких французских булок";
  Answer echoed =
      run("mcp_call_tool", call_args("ev", binding, "echo", json::object{{"message", text}}, "e1"));
  ASSERT_TRUE(echoed.ok) << to_sorted_json(echoed.value);
  // Sorting the keys on both sides makes the comparison independent of the order in which the
  // server writes them.
  EXPECT_EQ(
      to_sorted_json(echoed.value),
      to_sorted_json(json::object{
          {"content", json::array{json::object{{"text", "Echo: " + text}, {"type", "text"}}}}}));

  Answer env = run("mcp_call_tool", call_args("ev", binding, "get-env", json::object{}, "e2"));
  ASSERT_TRUE(env.ok) << to_sorted_json(env.value);
  // The tool returns its environment as JSON inside a text item, so it has to be parsed a second
  // time.
  auto vars = parse_json(std::string(env.value.at("content").at(0).at("text").as_string()));
  ASSERT_TRUE(vars) << to_sorted_json(env.value);
  EXPECT_EQ(vars->at("ZENDRIK_EXTRA"), "дa");
  // The check runs one way: an allowed name may be absent, but a variable of the test's own
  // environment that is not on the list must not reach the server.
  std::set<std::string> allowed{"PATH", "ZENDRIK_EXTRA"};
  for (auto name : platform::kPluginEnvNames) allowed.emplace(name);
  for (const auto& member : vars->as_object())
    EXPECT_TRUE(allowed.contains(std::string(member.key()))) << member.key();

  // The same operation again is refused with a record, not a text.
  Answer twice = run("mcp_call_tool", call_args("ev", binding, "get-env", json::object{}, "e2"));
  ASSERT_FALSE(twice.ok);
  EXPECT_EQ(twice.value.at("code"), "mcp_duplicate_request");
  EXPECT_EQ(twice.value.at("noEffect"), false);
  // Only the context of call_args is used here; the empty tool name and null arguments are
  // dropped.
  Answer cancelled =
      run("mcp_cancel_request",
          json::object{{"id", "ev"},
                       {"context", call_args("ev", binding, "", nullptr, "e2").at("context")}});
  ASSERT_TRUE(cancelled.ok) << to_sorted_json(cancelled.value);
  EXPECT_EQ(cancelled.value.at("finished"), true);

  // Restarted, then stopped.
  everything("ev", json::object{{"ZENDRIK_EXTRA", "дa"}});
  // The restart changed the binding, so the one from the first start is stale. A failed listing
  // answers with a plain text, whereas a refused call answers with a record holding code and
  // noEffect.
  Answer stale = run("mcp_list_tools", json::object{{"id", "ev"}, {"binding", binding}});
  EXPECT_EQ(to_sorted_json(stale.value), R"("MCP: connection changed before tools/list")");
  ASSERT_TRUE(run("mcp_stop_server", json::object{{"id", "ev"}}).ok);
  Answer stopped = run("mcp_list_tools", json::object{{"id", "ev"}});
  EXPECT_EQ(stopped.value, "MCP-сервер «ev» не запущен");
}

TEST_F(McpCommands, ArgumentsAreCheckedAndNullArgumentsPassThrough) {
  Answer started =
      run("mcp_start_server",
          json::object{{"id", "rec"},
                       {"command", ZENDRIK_TEST_NODE},
                       {"args", json::array{(peers_dir() / "recording-server.mjs").string()}},
                       {"env", json::object{{"RECORDING_LOG", log_path().string()}}}});
  ASSERT_TRUE(started.ok) << to_sorted_json(started.value);
  const json::value binding = started.value.at("_zendrikBinding");
  // This call fails on the missing key before operation n1 is recorded, so the next call can use
  // the same id and still be sent. The single log entry below confirms both.
  json::object without = call_args("rec", binding, "echo", nullptr, "n1");
  without.erase("arguments");
  Answer missing = run("mcp_call_tool", without);
  ASSERT_FALSE(missing.ok);
  // The key is required even though null is a value it may hold.
  EXPECT_EQ(missing.value, "command mcp_call_tool missing required key arguments");
  (void)run("mcp_call_tool", call_args("rec", binding, "echo", nullptr, "n1"));
  ASSERT_EQ(logged("call").size(), 1u);
  EXPECT_TRUE(logged("call").at(0).at("arguments").is_null());

  Answer no_tools_start =
      run("mcp_start_server",
          json::object{{"id", "plain"},
                       {"command", "/usr/bin/python3"},
                       {"args", json::array{test::fake_server().string(), "no-tools"}}});
  ASSERT_TRUE(no_tools_start.ok) << to_sorted_json(no_tools_start.value);
  Answer empty = run("mcp_list_tools", json::object{{"id", "plain"}});
  ASSERT_TRUE(empty.ok) << to_sorted_json(empty.value);
  // A server without tools gives an empty array, not an error.
  EXPECT_EQ(to_sorted_json(empty.value), "[]");
}

}  // namespace
}  // namespace zendrik::mcp
