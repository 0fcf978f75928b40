// Real Node servers of peers/ over Streamable HTTP, started, listed and
// called through the command table as the main window does:
// server-everything in its streamableHttp mode, and the asking server, which
// sends the client requests of its own during a call and closes a call's
// stream before its result.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "mcp/commands.h"
#include "mcp/state.h"
#include "platform/child_command.h"
#include "platform/process.h"
#include "support/free_port.h"
#include "support/test_time.h"
#include "test_paths.h"

namespace zendrik::mcp {
namespace {

namespace json = boost::json;
using zendrik::test::eventually;

// Each test spawns a Node script on a loopback port, waits until the port accepts connections,
// starts it under an id with mcp_start_http_server and hands the binding from that answer back
// with the later list and call commands. The fixture builds a new command table, states and app
// for each test. The peer is a local of the test body, so its process is killed before TearDown
// shuts the connections down.
std::filesystem::path everything_script() {
  return zendrik::test::source_dir() / "tests" / "mcp" / "peers" / "node_modules" /
         "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";
}

// One connect to the loopback address, closed at once with nothing sent: true means that some
// process listens on the port, not that it speaks MCP. If the socket cannot be made, the connect
// on -1 fails too and the result is false.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::filesystem::path asking_script() {
  return zendrik::test::source_dir() / "tests" / "mcp" / "peers" / "asking-server.mjs";
}

// A Node MCP server of peers/ (`script mode`) listening on a free loopback
// port given in PORT; another port is tried when the one picked was taken
// meanwhile.
class NodeHttpPeer {
 public:
  // Tries up to five ports and keeps the first child that comes up. If none does, child_ stays
  // empty and running() is false; nothing is thrown here, so the caller has to check.
  NodeHttpPeer(const std::filesystem::path& script, std::string_view mode) {
    for (int attempt = 0; attempt < 5 && !child_; ++attempt) {
      port_ = zendrik::test::free_loopback_port();
      platform::Command command = platform::command(ZENDRIK_TEST_NODE);
      // The child gets its own process group because stop() kills by group, which also reaches
      // processes that the script itself has started and leaves the test's own group alone.
      command.arg(script.string())
          .arg(std::string(mode))
          .env("PORT", std::to_string(port_))
          .set_stdin(platform::Stdio::null)
          .set_stdout(platform::Stdio::null)
          .set_stderr(platform::Stdio::null)
          .new_process_group();
      auto child = platform::spawn(command);
      if (!child) continue;
      // The wait also ends when the child exits, so a server that could not take its port leads
      // straight to the next attempt.
      const bool up =
          eventually([&] { return accepts(port_) || child->try_wait(platform::Reap::no); });
      // An accepted connection is not enough: another process may hold the port while the child
      // has already exited, so the child must still be running to be kept.
      if (up && !child->try_wait(platform::Reap::no))
        child_ = std::move(*child);
      else
        stop(*child);
    }
  }
  ~NodeHttpPeer() {
    if (child_) stop(*child_);
  }
  // Tells whether the constructor got a server up. It does not look at the process again, so a
  // later crash leaves it true.
  bool running() const { return child_.has_value(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

 private:
  // Static because it serves both a child rejected in the constructor and the kept one. The kill
  // comes first, as the wait would otherwise block on a server that keeps running.
  static void stop(platform::Child& child) {
    child.stop_group(SIGKILL);
    child.wait();
  }
  std::uint16_t port_ = 0;
  std::optional<platform::Child> child_;
};

class McpHttpPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(everything_script()))
        << "the npm peers are missing: run scripts/setup";
    auto built = build_command_table(builtin_catalogue_text(), register_commands);
    ASSERT_TRUE(built) << built.error();
    table_ = std::move(*built);
    register_states(states_);
    app_ = std::make_unique<HeadlessApp>(states_);
  }
  void TearDown() override { shutdown_all(*states_.get<McpState>()); }
  // Arguments go through JSON text, so a command parses them as it would a request from the
  // interface.
  Answer run(std::string_view name, const json::value& args) {
    return zendrik::test::dispatch_once(*table_, *app_, name, to_sorted_json(args));
  }
  // Starts the running peer under `id` as the window does: the start's
  // answer (an object) or its error text.
  json::value start(const NodeHttpPeer& server, std::string_view id) {
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void. Callers therefore
    // check is_object() themselves before they read fields, as an error is plain text.
    EXPECT_TRUE(server.running());
    Answer started = run("mcp_start_http_server", json::object{{"id", id}, {"url", server.url()}});
    EXPECT_TRUE(started.ok) << to_sorted_json(started.value);
    return started.value;
  }
  std::unique_ptr<CommandTable> table_;
  StateRegistry states_;
  // Declared after the states it is built from, so it is destroyed before them.
  std::unique_ptr<HeadlessApp> app_;
};

TEST_F(McpHttpPeer, ServerEverythingIsStartedListedAndCalledOverHttp) {
  NodeHttpPeer server(everything_script(), "streamableHttp");
  const json::value started = start(server, "everything");
  ASSERT_TRUE(started.is_object());
  EXPECT_EQ(started.at("protocolVersion"), "2025-06-18");
  EXPECT_FALSE(started.as_object().contains("_zendrikOAuth"));
  // The binding is passed back unchanged: the list command takes it as "binding", the call takes
  // it inside its context as "connectionBinding".
  const json::value binding = started.at("_zendrikBinding");

  Answer tools = run("mcp_list_tools", json::object{{"id", "everything"}, {"binding", binding}});
  ASSERT_TRUE(tools.ok) << to_sorted_json(tools.value);
  bool has_echo = false;
  for (const auto& tool : tools.value.as_array()) has_echo |= tool.at("name") == "echo";
  EXPECT_TRUE(has_echo);

  const json::value context = json::object{
      {"scope", json::object{{"accountId", "interactive"}, {"workspaceId", "interactive"}}},
      {"chatId", "interactive"},
      {"runId", "run"},
      {"operationId", "op1"},
      {"connectionBinding", binding}};
  Answer called =
      run("mcp_call_tool", json::object{{"id", "everything"},
                                        {"name", "echo"},
                                        {"arguments", json::object{{"message", "Привет, мир"}}},
                                        {"context", context}});
  // Must stop the test on failure, because the lookups below expect a tool result and not an
  // error.
  ASSERT_TRUE(called.ok) << to_sorted_json(called.value);
  // The Cyrillic text shows that UTF-8 survives the way to the server and back.
  EXPECT_EQ(called.value.at("content").at(0).at("text"), "Echo: Привет, мир");

  Answer running = run("mcp_running_servers", json::object{});
  EXPECT_EQ(to_sorted_json(running.value), R"(["everything"])");
}

TEST_F(McpHttpPeer, AServersRequestIsRefusedAndAClosedStreamIsResumedWithinTheCall) {
  NodeHttpPeer server(asking_script(), "http");
  const json::value started = start(server, "asking");
  ASSERT_TRUE(started.is_object());
  const json::value binding = started.at("_zendrikBinding");
  struct Case {
    std::string tool;
    std::string text;
  };
  // The call to "ask" succeeds although the server's own request is refused: its text reports the
  // error the client sent, -32601, JSON-RPC's code for an unknown method. The text of
  // "interrupted" can arrive only if the client picks the reply up again after the stream was
  // closed.
  const std::vector<Case> cases{
      {"ask", "refused: -32601 MCP error -32601: Method not found"},
      {"interrupted", "resumed result"},
  };
  // Both calls use one connection, so the second also shows that it still works after the refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    // The tool's name doubles as operationId, which gives the two calls of this run different ids.
    const json::value context =
        json::object{{"scope", json::object{{"accountId", "a"}, {"workspaceId", "w"}}},
                     {"chatId", "chat"},
                     {"runId", "run"},
                     {"operationId", c.tool},
                     {"connectionBinding", binding}};
    Answer called = run("mcp_call_tool", json::object{{"id", "asking"},
                                                      {"name", c.tool},
                                                      {"arguments", json::object{}},
                                                      {"context", context}});
    ASSERT_TRUE(called.ok) << to_sorted_json(called.value);
    EXPECT_EQ(called.value.at("content").at(0).at("text").as_string(), c.text);
  }
}

}  // namespace
}  // namespace zendrik::mcp
