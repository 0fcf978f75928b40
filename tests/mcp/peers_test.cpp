// Real MCP servers from npm (tests/mcp/peers) started as the interface
// starts them: the answered version, the binding's digest over a canonical
// text built here by hand, restarts and stale bindings.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/json.h"
#include "mcp/start.h"
#include "mcp/state.h"
#include "mcp/stdio.h"
#include "mcp/test_support.h"
#include "support/project_tree.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace zendrik::mcp {
namespace {

using test::alive;
using zendrik::test::eventually;

// Runs real npm MCP servers through mcp_start_server() and checks the bindings they are given.
// peer() locates a package's entry script, real() wraps it in a StdioStart, and state_ holds the
// running servers by id until TearDown() shuts them down. One test compares the configuration
// digest with a hash over text built by canonical_by_hand(). The other starts one id three times
// and follows which bindings still count.
std::filesystem::path peer(std::string_view package) {
  return zendrik::test::source_dir() / "tests" / "mcp" / "peers" / "node_modules" /
         "@modelcontextprotocol" / package / "dist" / "index.js";
}

class McpPeers : public ::testing::Test, public test::McpProcessTest {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp() keeps the test body from running, so missing packages give this
    // one message.
    ASSERT_TRUE(std::filesystem::exists(peer("server-everything")))
        << "the npm peers are missing: run scripts/setup";
  }
  // Runs after a failed ASSERT too, so no server process is left behind by a test that stopped
  // early.
  void TearDown() override { shutdown_all(state_); }

  // Sets only id, command and args; the other fields keep their defaults, which
  // canonical_by_hand() spells out as nulls and a timeout of 120000.
  StdioStart real(const std::string& id, std::vector<std::string> args) const {
    StdioStart start;
    start.id = id;
    start.command = ZENDRIK_TEST_NODE;
    start.args = std::move(args);
    return start;
  }
  pid_t pid_of(const std::string& id) {
    auto slot = get(state_, id);
    return slot ? (*slot)->conn->pid() : -1;
  }
  McpState state_;
};

// The canonical text of a start with only a command and arguments, written
// out by hand.
std::string canonical_by_hand(const StdioStart& start) {
  // The emptiness test places the commas. It holds even for an empty first argument, because that
  // is written as two quotes.
  std::string args;
  for (const auto& arg : start.args) args += (args.empty() ? "" : ",") + to_json_string(arg);
  // Keys are sorted and there are no spaces. The digest covers exact bytes, so a new field or a
  // changed default in the canonical form must be repeated here.
  return R"({"args":[)" + args + R"(],"command":)" + to_json_string(start.command) +
         R"(,"cwd":null,"env":null,"framing":null,"timeoutMs":120000,"transport":"stdio"})";
}

TEST_F(McpPeers, RealServersAnswerTheVersionAndABindingOverTheirConfiguration) {
  zendrik::test::TempDir shared;
  const StdioStart starts[] = {
      real("everything", {peer("server-everything").string(), "stdio"}),
      real("filesystem", {peer("server-filesystem").string(), shared.path().string()}),
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.id);
    auto started = mcp_start_server(state_, start);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->at("protocolVersion"), "2025-06-18");
    const auto binding = JsonType<McpBinding>::read(started->at("_zendrikBinding"));
    ASSERT_TRUE(binding) << binding.error();
    const auto text = shared.write(start.id + ".json", canonical_by_hand(start));
    EXPECT_EQ(binding->config_digest, zendrik::test::system_sha256(text));
    EXPECT_TRUE(std::filesystem::is_directory(home() / ".kavorent" / "plugin-files" / start.id));
  }
}

TEST_F(McpPeers, ARestartKeepsTheDigestAndStaleBindingsLoseTheirServer) {
  const StdioStart start = real("everything", {peer("server-everything").string(), "stdio"});
  auto first = mcp_start_server(state_, start);
  ASSERT_TRUE(first) << first.error();
  const auto old_binding = *JsonType<McpBinding>::read(first->at("_zendrikBinding"));
  // Read before the second start, which puts another process under the same id.
  const pid_t old_pid = pid_of("everything");

  auto second = mcp_start_server(state_, start);
  ASSERT_TRUE(second) << second.error();
  const auto new_binding = *JsonType<McpBinding>::read(second->at("_zendrikBinding"));
  // The digest depends on the configuration alone, while the generation tells one start from the
  // next.
  EXPECT_EQ(new_binding.config_digest, old_binding.config_digest);
  EXPECT_NE(new_binding.generation, old_binding.generation);
  EXPECT_FALSE(alive(old_pid)) << "the old group is gone";

  // An old binding with an unchanged digest is exchanged for the current one.
  auto refreshed = background_binding(state_, "everything", old_binding);
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_EQ(*refreshed, new_binding);

  // Stopping is stricter: the digest matches, but the older generation is refused and the running
  // server stays up.
  auto stale = mcp_stop_server(state_, "everything", old_binding);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "MCP: connection changed before stop");
  const pid_t running = pid_of("everything");
  EXPECT_TRUE(alive(running));

  // Another configuration (an environment, even an empty one): the recorded
  // binding no longer names this server.
  StdioStart changed = start;
  // An empty environment is a value, not null, so the digest changes although no variable is set.
  changed.env.emplace();
  auto third = mcp_start_server(state_, changed);
  ASSERT_TRUE(third) << third.error();
  auto moved = background_binding(state_, "everything", new_binding);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "MCP configuration changed");
  // Polled, since the replaced process may take a moment to disappear.
  EXPECT_TRUE(eventually([&] { return !alive(running); }));
}

}  // namespace
}  // namespace zendrik::mcp
