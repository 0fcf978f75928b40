// Starting stdio MCP servers against the scripted server: framings, the
// reader's cases, server requests, early exits and the child's environment
// and folder; the refusals of bad input; and the exit racing a start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <set>

#include "lib/json.h"
#include "mcp/start.h"
#include "mcp/state.h"
#include "mcp/stdio.h"
#include "mcp/test_support.h"
#include "platform/child_command.h"
#include "support/test_time.h"

namespace zendrik::mcp {
namespace {

using test::alive;
using zendrik::test::eventually;

// Starts real child processes, mostly a scripted Python server whose mode picks its behaviour, and
// checks the replies, the error texts and which processes are left. Most tests hand arguments from
// `fake` to `mcp_start_server` with the shared `state_`, so a second start under a running id is a
// restart. Tests that drive requests themselves use a connection made outside the state. The
// scripted servers note their pids in one file per test; the tear-down shuts the state down first
// and then polls those pids until they are gone.
class McpStdio : public ::testing::Test, public test::McpProcessTest {
 protected:
  void TearDown() override {
    shutdown_all(state_);
    // Polled because a killed process can linger briefly. A connection made outside `state_` is
    // not reached by the shutdown, so its test has to close it.
    EXPECT_TRUE(eventually([&] { return !any_alive(); })) << "a started process outlived the test";
  }
  std::vector<std::string> running() {
    auto ids = mcp_running_servers(state_);
    EXPECT_TRUE(ids);
    return ids ? *ids : std::vector<std::string>{};
  }
  // A bare connection to the scripted server in `mode`, started outside
  // the state; null (with a test failure) when it cannot start.
  std::shared_ptr<StdioConn> connect_fake(const std::string& mode) {
    platform::Command command("/usr/bin/python3");
    command.args({test::fake_server().string(), mode})
        .env("FAKE_MCP_PID_FILE", pid_file().string())
        .set_stdin(platform::Stdio::pipe)
        .set_stdout(platform::Stdio::pipe)
        .set_stderr(platform::Stdio::pipe)
        .new_process_group();
    auto child = platform::spawn(command);
    EXPECT_TRUE(child) << child.error();
    return child ? StdioConn::start(std::move(*child), Framing::Ndjson) : nullptr;
  }
  McpState state_;
};

TEST_F(McpStdio, StartsAnswerOrFailLeavingNothingBehind) {
  const std::string closed(kClosedBeforeReply);
  struct Case {
    std::string mode;
    std::optional<std::string> framing;
    std::string outcome;  // "ok:<framing the server saw>", or the start of the error
  };
  // Framing names match exactly: "content-length" and "contentLength" select headers, while
  // "Content-Length" is no error but falls back to ndjson, as does no framing. A reply that
  // carries an error beside its result fails the start with that error.
  const Case cases[] = {
      {"ok", std::nullopt, "ok:ndjson"},
      {"ok", "content-length", "ok:content-length"},
      {"ok", "contentLength", "ok:content-length"},
      {"ok", "Content-Length", "ok:ndjson"},
      {"cl-plus12", std::nullopt, "ok:ndjson"},
      {"cl-extra-headers", "content-length", "ok:content-length"},
      {"noise", std::nullopt, "ok:ndjson"},
      {"version:2024-11-05", std::nullopt, "ok:ndjson"},
      {"cl-negative", std::nullopt, closed},
      {"cl-empty", std::nullopt, closed},
      {"cl-huge", std::nullopt, closed},
      {"error-no-message", std::nullopt, "MCP: ошибка сервера"},
      {"error-and-result", std::nullopt, "both"},
      {"array-result", std::nullopt, "MCP: invalid initialize result"},
      {"version:2026-07-28", std::nullopt,
       "MCP: сервер предлагает версию протокола «2026-07-28», а приложение поддерживает "
       "2025-06-18, 2025-03-26 и 2024-11-05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.framing.value_or("(no framing)"));
    StdioStart start = fake("srv", c.mode);
    start.framing = c.framing;
    auto started = mcp_start_server(state_, start);
    if (c.outcome.starts_with("ok:")) {
      ASSERT_TRUE(started) << started.error();
      EXPECT_EQ(started->at("framing").as_string(), c.outcome.substr(3));
      EXPECT_TRUE(started->at("_zendrikBinding").is_object());
      EXPECT_EQ(running(), std::vector<std::string>{"srv"});
      ASSERT_TRUE(mcp_stop_server(state_, "srv", std::nullopt));
    } else {
      ASSERT_FALSE(started);
      // Compared as a prefix, since the closed-connection text can be followed by lines from the
      // child's standard error.
      EXPECT_TRUE(started.error().starts_with(c.outcome)) << started.error();
    }
    EXPECT_TRUE(running().empty());
    EXPECT_TRUE(eventually([&] { return !any_alive(); }));
  }
}

TEST_F(McpStdio, EarlyExitsReportTheLastStandardErrorLines) {
  auto usage = mcp_start_server(state_, fake("usage", "usage"));
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error(), std::string(kClosedBeforeReply) +
                               "\nusage line 4\nusage line 5\nusage line 6\nusage line 7\n"
                               "usage line 8\nusage line 9");

  auto long_line = mcp_start_server(state_, fake("long", "stderr-long"));
  ASSERT_FALSE(long_line);
  // The extra 1 skips the newline between the fixed text and the kept output; if the error ended
  // at the fixed text, `substr` would throw and fail the test.
  const std::string tail = long_line.error().substr(kClosedBeforeReply.size() + 1);
  EXPECT_LE(tail.size(), kStderrKeepBytes);
  EXPECT_EQ(tail, std::string(tail.size(), 'e'));

  StdioStart missing = fake("missing", "ok");
  missing.command = "/nonexistent/mcp-server";
  auto not_started = mcp_start_server(state_, missing);
  ASSERT_FALSE(not_started);
  EXPECT_EQ(
      not_started.error(),
      "MCP «missing»: не удалось запустить /nonexistent/mcp-server: No such file or directory");
  EXPECT_TRUE(running().empty());
}

// The server's own request carries id 1 and arrives while `initialize` is awaited. Taking it for
// the reply would end the start without a result, so the start answers it and keeps waiting.
TEST_F(McpStdio, TheServersPingIsAnsweredAndIsNoReply) {
  auto started = mcp_start_server(state_, fake("ping", "ping-first"));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(to_sorted_json(started->at("pingAnswer")), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(started->at("protocolVersion"), "2025-06-18");
}

TEST_F(McpStdio, ARequestWaitsOutRepliesItCannotMatch) {
  auto conn = connect_fake("string-id");
  ASSERT_TRUE(conn);
  auto first = conn->request("initialize", Json(nullptr), std::chrono::milliseconds(300));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "MCP: таймаут ответа на initialize");
  // A time-out leaves the connection open, so the next request can still be matched with its own
  // reply.
  auto second = conn->request("tools/list", boost::json::object{}, std::chrono::seconds(30));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(to_sorted_json(*second), R"({"tools":[]})");
  conn->close();
  // `close` returns after the child has ended, so no polling is needed.
  EXPECT_FALSE(alive(conn->pid()));
  auto after = conn->request("tools/list", boost::json::object{}, std::chrono::seconds(30));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), kConnectionClosed);
}

// Two calls in flight whose replies come back in reverse order: each caller
// gets the result of its own request, whole (a large one included).
TEST_F(McpStdio, RepliesInAnyOrderReachTheirOwnCallersWhole) {
  auto conn = connect_fake("reversed-pairs");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->request("initialize", Json(nullptr), std::chrono::seconds(30)));
  const std::string large(300 * 1024, 'x');  // beyond one pipe's capacity
  auto call = [&](std::string name, std::string text) {
    // `request` blocks its caller, so two calls in flight need two threads. They borrow `conn` by
    // reference; the futures are declared later and their destructors wait, so an early return
    // cannot destroy the connection under a running call.
    return std::async(std::launch::async, [&conn, name = std::move(name), text = std::move(text)] {
      return conn->request(
          "tools/call",
          boost::json::object{{"name", name}, {"arguments", boost::json::object{{"text", text}}}},
          std::chrono::seconds(30));
    });
  };
  auto first = call("first", large);
  auto second = call("second", "small");
  for (auto* pending : {&first, &second}) {
    ASSERT_EQ(pending->wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  const std::pair<std::future<Reply>*, std::pair<std::string, std::string>> expected[] = {
      {&first, {"first", large}}, {&second, {"second", "small"}}};
  for (const auto& [pending, want] : expected) {
    auto reply = pending->get();
    ASSERT_TRUE(reply) << reply.error();
    const auto& params = reply->at("echo").at("params");
    EXPECT_EQ(params.at("name").as_string(), want.first);
    EXPECT_EQ(params.at("arguments").at("text").as_string(), want.second);
  }
  conn->close();
}

// Needs no server: one pipe is taken through three states, full, with one page free, and without a
// reader, and each gives its own fault. Every step builds on the state before it.
TEST(McpStdioWriter, AFrameIsAbandonedUnstartedOrCutAtItsDeadline) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  platform::UniqueFd read_end(fds[0]), write_end(fds[1]);
  // Linux writes up to 4,096 bytes to a pipe whole or not at all, and the non-blocking end makes
  // the loop stop, not hang, once no page fits.
  const std::string page(4096, 'x');
  while (::write(write_end.get(), page.data(), page.size()) > 0) {
  }
  auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(50); };
  auto unstarted = write_until(write_end.get(), "{}\n", soon());
  ASSERT_FALSE(unstarted);
  EXPECT_EQ(unstarted.error().fault, WriteFault::NotStarted);

  char drained[4096];
  // Frees one page, so the next frame of 1,048,576 bytes can begin but not finish before its
  // deadline.
  ASSERT_EQ(::read(read_end.get(), drained, sizeof drained), 4096);
  auto cut = write_until(write_end.get(), std::string(1 << 20, 'y'), soon());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().fault, WriteFault::Cut);

  read_end.reset();
  auto broken = write_until(write_end.get(), "{}\n", soon());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().fault, WriteFault::Failed);
}

TEST_F(McpStdio, AFrameCutMidwayClosesTheConnection) {
  // A server that never reads its input.
  platform::Command command("/bin/sleep");
  // Sleeps well past the test, so an earlier end comes from the connection being closed. It writes
  // no pid file, so the tear-down cannot see it and the test checks the pid itself.
  command.arg("300")
      .set_stdin(platform::Stdio::pipe)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::pipe)
      .new_process_group();
  auto child = platform::spawn(command);
  ASSERT_TRUE(child) << child.error();
  auto conn = StdioConn::start(std::move(*child), Framing::Ndjson);
  const pid_t pid = conn->pid();
  auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(200); };
  // 1 MiB exceeds the pipe's capacity, so part of the frame is sent and the rest misses the
  // deadline. A next frame would be read as the remainder of this one, so the connection has to be
  // given up.
  auto big = conn->write_message(Json(std::string(1 << 20, 'z')), soon());
  ASSERT_FALSE(big);
  EXPECT_TRUE(conn->closed());
  EXPECT_FALSE(alive(pid));
}

TEST_F(McpStdio, TheChildGetsTheWhitelistPathAndItsOwnVariablesInItsFolder) {
  zendrik::test::ScopedEnv lang("LANG", "C.UTF-8");
  zendrik::test::ScopedEnv secret("ZENDRIK_NOT_FOR_PLUGINS", "secret");
  StdioStart start = fake("env", "ok");
  start.env->emplace("EXTRA", "1");
  start.env->emplace("LANG", "override");
  auto started = mcp_start_server(state_, start);
  ASSERT_TRUE(started) << started.error();
  const auto& env = started->at("env").as_object();
  EXPECT_EQ(env.at("LANG"), "override");
  EXPECT_EQ(env.at("EXTRA"), "1");
  EXPECT_EQ(env.at("HOME").as_string(), home().string());
  EXPECT_TRUE(env.contains("PATH"));
  // PATH and the two variables given by the start are added by hand to the shared list. A listed
  // name may be absent in the child; a name outside the set fails.
  std::set<std::string> allowed{"PATH", "EXTRA", "FAKE_MCP_PID_FILE"};
  for (auto name : platform::kPluginEnvNames) allowed.emplace(name);
  for (const auto& member : env)
    EXPECT_TRUE(allowed.contains(std::string(member.key()))) << member.key();
  EXPECT_EQ(started->at("cwd").as_string(), start.cwd.value());

  // No folder, or an empty one: the id's folder under plugin-files, made.
  StdioStart defaulted = fake("my server", "ok");
  // An empty folder is handled as no folder: the id, space included, names a folder under HOME.
  defaulted.cwd = "";
  auto in_default = mcp_start_server(state_, defaulted);
  ASSERT_TRUE(in_default) << in_default.error();
  const auto folder = home() / ".kavorent" / "plugin-files" / "my server";
  EXPECT_EQ(in_default->at("cwd").as_string(), folder.string());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(McpStdio, ARestartReplacesTheWholeGroupAndStaleBindingsAreRefused) {
  StdioStart start = fake("g", "grandchild");
  start.framing = "content-length";
  auto first = mcp_start_server(state_, start);
  ASSERT_TRUE(first) << first.error();
  const auto old_binding = JsonType<McpBinding>::read(first->at("_zendrikBinding"));
  ASSERT_TRUE(old_binding);
  // Comes from the server's result. It is checked alive first, or its disappearance after the
  // restart would prove nothing.
  const auto old_grandchild = static_cast<pid_t>(first->at("grandchild").as_int64());
  ASSERT_TRUE(alive(old_grandchild));

  auto second = mcp_start_server(state_, start);
  ASSERT_TRUE(second) << second.error();
  const auto new_binding = JsonType<McpBinding>::read(second->at("_zendrikBinding"));
  ASSERT_TRUE(new_binding);
  // The digest stands for the configuration and the generation for one run of it, so a restart
  // with equal arguments changes the generation alone.
  EXPECT_EQ(new_binding->config_digest, old_binding->config_digest);
  EXPECT_NE(new_binding->generation, old_binding->generation);
  EXPECT_TRUE(eventually([&] { return !alive(old_grandchild); }));

  auto stale = mcp_stop_server(state_, "g", *old_binding);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "MCP: connection changed before stop");
  EXPECT_EQ(running(), std::vector<std::string>{"g"});
  EXPECT_TRUE(alive(static_cast<pid_t>(second->at("grandchild").as_int64())));

  // A binding with the same digest is exchanged for the current one even though its generation is
  // old.
  auto refreshed = background_binding(state_, "g", *old_binding);
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_EQ(*refreshed, *new_binding);

  // The same framing written the other way is another configuration.
  start.framing = "contentLength";
  auto third = mcp_start_server(state_, start);
  ASSERT_TRUE(third) << third.error();
  // The second run's binding is refused here because its digest was taken with "content-length"
  // and the running one with "contentLength".
  auto changed = background_binding(state_, "g", *new_binding);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "MCP configuration changed");
  ASSERT_TRUE(mcp_stop_server(state_, "g", std::nullopt));
  EXPECT_TRUE(running().empty());
}

TEST_F(McpStdio, BadInputIsRefusedBeforeTheRunningServerIsTouched) {
  // The id ".." is accepted as long as a folder is given; it is refused when it would have to name
  // the default folder.
  StdioStart running_start = fake("..", "ok");
  auto started = mcp_start_server(state_, running_start);
  ASSERT_TRUE(started) << started.error();
  const auto binding = JsonType<McpBinding>::read(started->at("_zendrikBinding"));

  // Copies the running server's arguments and changes one of them, so each refused start carries
  // the id of the running server and would replace it if it got further.
  auto with = [&](auto change) {
    StdioStart start = running_start;
    change(start);
    return start;
  };
  const std::string bad_character(kBadCharacter);
  const std::string bad_folder(kBadFolderId);
  struct Case {
    const char* what;
    StdioStart start;
    std::string error;
  };
  // The explicit lengths keep the NUL inside the strings: `std::string("a\0b", 3)` holds three
  // bytes, while without the 3 it would end after "a".
  const Case cases[] = {
      {"NUL in the command", with([](StdioStart& s) { s.command += std::string(1, '\0'); }),
       bad_character},
      {"NUL in an argument", with([](StdioStart& s) { s.args.push_back(std::string("a\0b", 3)); }),
       bad_character},
      {"NUL in the folder", with([](StdioStart& s) { s.cwd = std::string("/tmp\0x", 6); }),
       bad_character},
      {"NUL in a value", with([](StdioStart& s) { s.env->emplace("A", std::string("1\0", 2)); }),
       bad_character},
      {"empty variable name", with([](StdioStart& s) { s.env->emplace("", "1"); }), bad_character},
      {"'=' in a name", with([](StdioStart& s) { s.env->emplace("A=B", "1"); }), bad_character},
      {"'..' as the default folder", with([](StdioStart& s) { s.cwd.reset(); }), bad_folder},
      {"'..' with an empty folder", with([](StdioStart& s) { s.cwd = ""; }), bad_folder},
  };
  for (const auto& c : cases) {
    auto refused = mcp_start_server(state_, c.start);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.error) << c.what;
  }
  for (const char* id : {".", "a/b", "../escape"}) {
    StdioStart start = fake(id, "ok");
    start.cwd.reset();
    auto refused = mcp_start_server(state_, start);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), bad_folder) << id;
  }
  auto slot = get(state_, "..");
  ASSERT_TRUE(slot) << slot.error();
  // A restart would have given a new generation, so an equal binding shows that it is still the
  // first run.
  EXPECT_EQ((*slot)->binding, *binding);
  EXPECT_FALSE((*slot)->conn->closed());
  EXPECT_TRUE(alive((*slot)->conn->pid()));
}

TEST_F(McpStdio, TimeoutIdAndLifecycleLimitsComeInTheirOrder) {
  StdioStart start = fake("", "ok");
  // 99 is too short and the id is empty, so the error returned shows which check comes first.
  start.timeout_ms = 99;
  auto too_short = mcp_start_server(state_, start);
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error(), kTimeoutRange) << "the time-out is checked before the id";
  start.timeout_ms = 300'001;
  start.id = "x";
  EXPECT_EQ(mcp_start_server(state_, start).error(), kTimeoutRange);
  // 300,000 is accepted, one less than the value refused above, so this start gets as far as the
  // id and fails on its 257 bytes.
  start.timeout_ms = 300'000;
  start.id = std::string(257, 'i');
  EXPECT_EQ(mcp_start_server(state_, start).error(), "MCP: invalid server id");

  // Ids named by a stop count as well; the 1,025th is refused.
  for (int i = 0; i < 1024; ++i)
    ASSERT_TRUE(mcp_stop_server(state_, "id-" + std::to_string(i), std::nullopt)) << i;
  // The refused starts above took no place, or the last of the 1,024 stops would have failed.
  StdioStart extra = fake("one-too-many", "ok");
  EXPECT_EQ(mcp_start_server(state_, extra).error(), "MCP: server lifecycle limit");
  auto known = mcp_start_server(state_, fake("id-7", "ok"));
  EXPECT_TRUE(known) << known.error();
}

TEST_F(McpStdio, TheExitClosesStartsInProgressAndRefusesLaterOnes) {
  auto running_start = mcp_start_server(state_, fake("running", "grandchild"));
  ASSERT_TRUE(running_start) << running_start.error();

  auto waiting = std::async(std::launch::async,
                            [&] { return mcp_start_server(state_, fake("silent", "silent")); });
  // Waits until the start is registered; shutting down earlier would test the refusal of a late
  // start instead.
  ASSERT_TRUE(eventually([&] {
    return state_.registry.with_or([](McpState::Registry& r) { return !r.starting.empty(); },
                                   false);
  }));
  // The tear-down calls this again, so a second shutdown has to do no harm.
  shutdown_all(state_);
  auto answered = waiting.get();
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error(), kApplicationClosing);
  // Each server's group is killed and its leader reaped at once; a
  // grandchild dies as soon as the kernel gets to it.
  for (pid_t pid : started_pids()) EXPECT_TRUE(eventually([&] { return !alive(pid); })) << pid;
  EXPECT_TRUE(running().empty());

  auto later = mcp_start_server(state_, fake("later", "ok"));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), kApplicationClosing);
}

}  // namespace
}  // namespace zendrik::mcp
