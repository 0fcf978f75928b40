// The caller gates as tables of (labels, URL) -> outcome, and the lab's
// status and stop at exit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <boost/json/serialize.hpp>

#include "agent_kernel/gate.h"
#include "agent_kernel/lab.h"
#include "support/test_time.h"

namespace zendrik::agent_kernel {
namespace {

namespace json = boost::json;

struct GateCase {
  std::string name;
  Caller caller;
  std::string expected;  // "" = admitted
};

const std::string kRefused(kMainWebviewOnly);

std::string outcome(const std::expected<void, std::string>& admitted) {
  return admitted ? "" : admitted.error();
}

TEST(KernelGate, AdmitsOnlyTheMainWebviewOnTheAppOrigin) {
  const std::vector<GateCase> cases{
      {"app page", {"main", "main", "app://localhost/index.html"}, ""},
      {"app page with port", {"main", "main", "app://localhost:8080/index.html"}, ""},
      {"app root", {"main", "main", "app://localhost"}, ""},
      {"user name", {"main", "main", "app://user@localhost/index.html"}, kRefused},
      {"password", {"main", "main", "app://:secret@localhost/index.html"}, kRefused},
      {"browser tab", {"main", "browser-tab1", "app://localhost/index.html"}, kRefused},
      {"second window", {"second", "second", "app://localhost/index.html"}, kRefused},
      {"remote page", {"main", "main", "https://example.org/"}, kRefused},
      {"other platforms' origin", {"main", "main", "http://app.localhost/"}, kRefused},
      {"lookalike host", {"main", "main", "app://localhost.example.org/"}, kRefused},
      {"loopback address", {"main", "main", "app://127.0.0.1/"}, kRefused},
      {"dev server", {"main", "main", "http://127.0.0.1:5173/"}, kRefused},
      {"dev server localhost", {"main", "main", "http://localhost:5173/"}, kRefused},
      {"file page", {"main", "main", "file:///index.html"}, kRefused},
      {"unreadable URL", {"main", "main", ""}, std::string(kCallerUnavailable)},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(authorize(c.caller)), c.expected) << c.name;
}

TEST(KernelGate, LabGateAdmitsTheConfiguredDevelopmentOriginOnly) {
  const std::string refused(agent_kernel_lab::kMainWebviewOnly);
  const std::string dev = "http://127.0.0.1:5173";
  struct LabCase {
    std::string name;
    Caller caller;
    std::optional<std::string> development;
    std::string expected;
  };
  const std::vector<LabCase> cases{
      {"app page", {"main", "main", "app://localhost/index.html"}, std::nullopt, ""},
      {"dev page, none configured", {"main", "main", dev + "/"}, std::nullopt, refused},
      {"dev page, configured", {"main", "main", dev + "/index.html"}, dev, ""},
      {"dev page, other port", {"main", "main", "http://127.0.0.1:5174/"}, dev, refused},
      {"dev page, https", {"main", "main", "https://127.0.0.1:5173/"}, dev, refused},
      {"dev page, other host", {"main", "main", "http://localhost:5173/"}, dev, refused},
      {"dev page, user name", {"main", "main", "http://u@127.0.0.1:5173/"}, dev, refused},
      {"dev page, browser tab", {"main", "browser-1", dev + "/"}, dev, refused},
      {"default port filled", {"main", "main", "http://localhost:80/"}, "http://localhost", ""},
      {"IPv6 loopback", {"main", "main", "http://[::1]:5173/x"}, "http://[::1]:5173", ""},
      {"not loopback", {"main", "main", "http://example.org/"}, "http://example.org", refused},
      {"remote page", {"main", "main", "https://example.org/"}, dev, refused},
      {"unreadable URL", {"main", "main", ""}, dev, std::string(agent_kernel_lab::kCannotIdentify)},
  };
  for (const auto& c : cases) {
    const auto development =
        c.development ? std::optional<std::string_view>(*c.development) : std::nullopt;
    EXPECT_EQ(outcome(agent_kernel_lab::authorize(c.caller, development)), c.expected) << c.name;
  }
  // This build (no development-server option) configures no development URL.
  EXPECT_EQ(outcome(agent_kernel_lab::authorize({"main", "main", dev + "/"},
                                                agent_kernel_lab::configured_development_url())),
            refused);
}

TEST(KernelGate, OpaqueOriginsEqualNothing) {
  EXPECT_TRUE(agent_kernel_lab::caller_allowed("http://localhost:80/a", "http://localhost/"));
  EXPECT_TRUE(agent_kernel_lab::caller_allowed("HTTP://LOCALHOST:5173/", "http://localhost:5173"));
  EXPECT_FALSE(agent_kernel_lab::caller_allowed("app://localhost/", "app://localhost/"));
  EXPECT_FALSE(agent_kernel_lab::caller_allowed("file:///a", "file:///a"));
  EXPECT_FALSE(agent_kernel_lab::caller_allowed("data:text/html,x", "data:text/html,x"));
  EXPECT_FALSE(agent_kernel_lab::caller_allowed("not a url", "not a url"));
}

// The KernelLab tests drop the results of supervisor.with(): nothing throws
// under that lock here, so it is never poisoned and the lambda always runs.
TEST(KernelLab, StatusIsDisabledAndReportsNoChild) {
  agent_kernel_lab::AgentKernelLabState state;
  const auto answer = agent_kernel_lab::status(state);
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::serialize(*answer),
            R"({"enabled":false,"reason":"Requires a Unix debug build and )"
            R"(ZENDRIK_AGENT_KERNEL_EXPERIMENTAL=1","running":false})");
  agent_kernel_lab::shutdown(state);  // no child: nothing to do
  (void)state.supervisor.with([](agent_kernel_lab::Supervisor& s) {
    EXPECT_TRUE(s.stopped);
    EXPECT_FALSE(s.child);
  });
}

platform::Child start(const char* script) {
  platform::Command command("/bin/sh");
  // Output to /dev/null: a child must not hold the test's output open, or a
  // test that dies would look like one that hangs.
  command.args({"-c", script})
      .set_stdin(platform::Stdio::pipe)
      .set_stdout(platform::Stdio::null)
      .set_stderr(platform::Stdio::null);
  auto child = platform::spawn(command);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  return std::move(*child);
}

TEST(KernelLab, ShutdownLineEndsAChildThatListensAndKillsOneThatDoesNot) {
  agent_kernel_lab::LabChild listener{start("read line; [ \"$line\" = shutdown ] && exit 7")};
  listener.shutdown();
  EXPECT_EQ(listener.process.wait().code, 7);  // left on its own: no kill

  // Once no one reads its input the line cannot be written: the write must
  // fail with EPIPE, not end this process with SIGPIPE. `exec <file` drops
  // the pipe for good, where `<&-` on a command may keep a saved copy open.
  agent_kernel_lab::LabChild deaf{start("exec </dev/null; exec sleep 30")};
  const auto deaf_input =
      std::filesystem::path("/proc") / std::to_string(deaf.process.pid()) / "fd" / "0";
  ASSERT_TRUE(zendrik::test::eventually([&] {
    std::error_code error;
    return std::filesystem::read_symlink(deaf_input, error) == "/dev/null";
  }));
  deaf.shutdown(std::chrono::milliseconds(200));
  EXPECT_EQ(deaf.process.wait().signal, SIGKILL);

  // Input already closed: no line is written, the child is still waited for.
  agent_kernel_lab::LabChild closed{start("sleep 0.1; exit 3")};
  closed.process.stdin_pipe().reset();
  closed.shutdown();
  EXPECT_EQ(closed.process.wait().code, 3);
}

TEST(KernelLab, ExitStepStopsTheHeldChild) {
  agent_kernel_lab::AgentKernelLabState state;
  pid_t pid = 0;
  (void)state.supervisor.with([&](agent_kernel_lab::Supervisor& s) {
    s.child.emplace(agent_kernel_lab::LabChild{start("read line; exit 0")});
    pid = s.child->process.pid();
  });
  EXPECT_TRUE(agent_kernel_lab::status(state)->as_object().at("running").as_bool());
  agent_kernel_lab::shutdown(state);
  (void)state.supervisor.with([](agent_kernel_lab::Supervisor& s) {
    EXPECT_TRUE(s.stopped);
    EXPECT_FALSE(s.child);
  });
  EXPECT_NE(::kill(pid, 0), 0);  // reaped: the id no longer names a process
}

TEST(KernelLab, StatusDropsAChildThatExited) {
  agent_kernel_lab::AgentKernelLabState state;
  (void)state.supervisor.with([](agent_kernel_lab::Supervisor& s) {
    s.child.emplace(agent_kernel_lab::LabChild{start("exit 0")});
  });
  EXPECT_TRUE(zendrik::test::eventually(
      [&] { return !agent_kernel_lab::status(state)->as_object().at("running").as_bool(); }));
  (void)state.supervisor.with([](agent_kernel_lab::Supervisor& s) { EXPECT_FALSE(s.child); });
}

TEST(KernelLab, AChildWhoseStateCannotBeReadCountsAsRunning) {
  agent_kernel_lab::AgentKernelLabState state;
  pid_t pid = 0;
  (void)state.supervisor.with([&](agent_kernel_lab::Supervisor& s) {
    s.child.emplace(agent_kernel_lab::LabChild{start("exit 0")});
    pid = s.child->process.pid();
  });
  // Collected here, behind the lab's back: its poll fails with ECHILD.
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  for (int ask = 0; ask < 2; ++ask)
    EXPECT_TRUE(agent_kernel_lab::status(state)->as_object().at("running").as_bool()) << ask;
  (void)state.supervisor.with([](agent_kernel_lab::Supervisor& s) { EXPECT_TRUE(s.child); });
}

}  // namespace
}  // namespace zendrik::agent_kernel
