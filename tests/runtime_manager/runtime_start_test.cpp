// runtime_manager_start against the runtime stand-in installed in a
// temporary HOME: the child's environment, the runtime log, early exit,
// a silent runtime, runtimes already on the port, and the refusals before
// any process is started. Each case runs as its own process (the fixture
// points HOME at its temporary home).
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "control_app.h"
#include "group_watch.h"
#include "runtime_manager/paths.h"
#include "runtime_manager/start_once.h"
#include "runtime_manager/status.h"
#include "stand_in_fixture.h"
#include "support/scoped_env.h"
#include "support/test_time.h"

namespace zendrik::runtime_manager {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != text.npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// A temporary HOME with the stand-in installed, its own data and log
// folders, LOG_LEVEL and GOTRACEBACK unset, and a free port.
class RuntimeStart : public ::testing::Test {
 protected:
  test::StandInHome home_;
  test::ScopedEnv data_{"XDG_DATA_HOME", std::nullopt};
  test::ScopedEnv level_{"LOG_LEVEL", std::nullopt};
  test::ScopedEnv traceback_{"GOTRACEBACK", std::nullopt};
  std::uint16_t port_ = test::free_loopback_port();
  std::string base_ = fmt::format("http://127.0.0.1:{}", port_);
  test::ControlApp app_;

  json::object start(std::string_view extra = {}) {
    return test::status_of(app_.call("runtime_manager_start", test::payload(base_, extra)));
  }
  json::object stop() {
    return test::status_of(app_.call("runtime_manager_stop", test::payload(base_)));
  }
};

TEST_F(RuntimeStart, TheChildGetsItsEnvironment) {
  auto s = start();
  ASSERT_EQ(s["state"], "running") << s;
  EXPECT_EQ(s["managed"], true);
  EXPECT_EQ(s["error"], "");
  const json::object env = s["system"].at("env").as_object();
  const std::pair<const char*, std::string> expected[] = {
      {"KAVORENT_WORKER_BINARY", home_.worker_binary().string()},
      {"KAVORENT_USE_SUBPROCESS", "1"},
      {"KAVORENT_IN_PROCESS", "0"},
      {"KAVORENT_CONFIG_DIR", home_.data_root().string()},
      {"KAVORENT_MODELS_DIR", home_.models_dir().string()},
      {"KAVORENT_PORT", std::to_string(port_)},
      {"KAVORENT_CTX_SIZE", "4096"},
      {"KAVORENT_IDLE_TIMEOUT_SECONDS", "600"},
      {"CORS_ORIGINS",
       "http://localhost:3000,http://localhost:3002,http://localhost:5173,http://127.0.0.1:5173,"
       "app://localhost,http://app.localhost,https://app.localhost"},
      {"LOG_LEVEL", "info"},
      {"KAVORENT_LOG_LEVEL", "info"},
      {"KAVORENT_AUTO_FIT", "1"},
      {"KAVORENT_ALLOW_MEMORY_OVERCOMMIT", "0"},
      {"GOTRACEBACK", "single"},
  };
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(env.contains(name) ? env.at(name) : json::value(nullptr), json::value(value)) << name;
  }
  EXPECT_EQ(s["system"].at("pid"), s["pid"]);
  EXPECT_NE(s["system"].at("worker_pid"), nullptr) << "the worker runs";
  EXPECT_TRUE(
      read_file(runtime_log_path()).starts_with("$ " + home_.runtime_binary().string() + "\n"));

  // Each option reaches its variable; the child is stopped between cases.
  using Vars = std::vector<std::pair<const char*, const char*>>;
  const std::pair<const char*, Vars> cases[] = {
      {R"("memoryGuard":"exact")",
       {{"KAVORENT_AUTO_FIT", "0"}, {"KAVORENT_ALLOW_MEMORY_OVERCOMMIT", "0"}}},
      {R"("memoryGuard":"off")",
       {{"KAVORENT_AUTO_FIT", "1"}, {"KAVORENT_ALLOW_MEMORY_OVERCOMMIT", "1"}}},
      {R"("memoryGuard":"fit")",
       {{"KAVORENT_AUTO_FIT", "1"}, {"KAVORENT_ALLOW_MEMORY_OVERCOMMIT", "0"}}},
      {R"("exposeToNetwork":true)", {{"CORS_ORIGINS", "*"}}},
      {R"("contextLength":0,"idleTimeoutSeconds":0)",
       {{"KAVORENT_CTX_SIZE", "0"}, {"KAVORENT_IDLE_TIMEOUT_SECONDS", "0"}}},
      {R"("logLevel":"debug")", {{"KAVORENT_LOG_LEVEL", "debug"}, {"LOG_LEVEL", "debug"}}},
  };
  for (const auto& [options, vars] : cases) {
    ASSERT_EQ(stop()["state"], "stopped");
    s = start(options);
    ASSERT_EQ(s["state"], "running") << options << ": " << s;
    for (const auto& [name, value] : vars) {
      EXPECT_EQ(s["system"].at("env").at(name), value) << options << " " << name;
    }
  }
}

TEST_F(RuntimeStart, TheLogHoldsTheCommandLineAndALongLineByteIdentical) {
  home_.write_modes({"long-line:10000"});
  ASSERT_EQ(start()["state"], "running");
  const fs::path log = runtime_log_path();
  const std::string line = std::string(10000, 'x') + "\n";
  // The stand-in's one standard-error line may fall between two chunks of
  // standard output; without it the output stream is whole.
  const std::string err_line = fmt::format(
      "kavorent-runtime: models {}, context 4096, log level info\n", home_.models_dir().string());
  // The worker's line is written after the long one.
  std::string text;
  ASSERT_TRUE(test::eventually([&] {
    text = read_file(log);
    return text.find(err_line) != text.npos && text.find("kavorent-worker (") != text.npos;
  })) << text.substr(0, 200);
  // The command line names the temporary home, whose random name may hold
  // an "x": the counts below run over what the runtime wrote after it.
  const std::string command_line = "$ " + home_.runtime_binary().string() + "\n";
  ASSERT_TRUE(text.starts_with(command_line)) << text.substr(0, 200);
  std::string output = text.substr(command_line.size());
  ASSERT_EQ(count_of(output, err_line), 1u);
  output.erase(output.find(err_line), err_line.size());
  EXPECT_EQ(count_of(output, "\n" + line), 1u) << "the long line arrives whole";
  EXPECT_EQ(count_of(output, "x"), 10000u) << "and nothing of it twice";

  // The next start truncates the log.
  ASSERT_EQ(stop()["state"], "stopped");
  home_.write_modes({});
  ASSERT_EQ(start()["state"], "running");
  text = read_file(log);
  EXPECT_EQ(count_of(text, "$ "), 1u);
  ASSERT_TRUE(text.starts_with(command_line)) << text.substr(0, 200);
  EXPECT_EQ(count_of(text.substr(command_line.size()), "xxxx"), 0u);
}

TEST_F(RuntimeStart, AnEarlyExitEndsTheWaitAtOnce) {
  home_.write_modes({"exit:1"});
  const auto began = Clock::now();
  auto s = start();
  EXPECT_LT(Clock::now() - began, test::scaled(5s)) << "not the fifteen-second wait";
  EXPECT_EQ(s["state"], "error");
  EXPECT_EQ(s["error"], "Runtime stopped: exit status: 1");
  EXPECT_EQ(s["managed"], false);
  EXPECT_EQ(s["pid"], nullptr);
}

TEST_F(RuntimeStart, ASilentRuntimeGetsTheFifteenSecondMessageAndKeepsRunning) {
  home_.write_modes({"never-ready"});
  const auto began = Clock::now();
  auto s = test::status_of(app_.call("runtime_manager_start", test::payload(base_), 45s));
  EXPECT_GE(Clock::now() - began, 15s);
  EXPECT_EQ(s["state"], "error");
  EXPECT_EQ(s["error"], json::value(kNotReadyText));
  EXPECT_EQ(s["managed"], true) << "the process stays in the slot";
  ASSERT_TRUE(s["pid"].is_int64());
  EXPECT_FALSE(test::live_group_members(static_cast<pid_t>(s["pid"].as_int64())).empty());
}

TEST_F(RuntimeStart, TheSameBuildRunningOutsideIsLeftAlone) {
  test::StandInOptions options;
  options.port = port_;
  test::StandInRuntime outside(home_, options);
  auto s = start();
  EXPECT_EQ(s["state"], "running");
  EXPECT_EQ(s["detail"], "external process");
  EXPECT_EQ(s["managed"], false);
  EXPECT_EQ(s["error"], "");
  EXPECT_EQ(s["system"].at("pid"), json::value(outside.pid()));
  EXPECT_FALSE(outside.wait_exit(200ms)) << "still running";
}

TEST_F(RuntimeStart, AnotherModelsFolderIsShutDownOnceAndStartedAgain) {
  test::StandInOptions options;
  options.port = port_;
  options.env = {{"KAVORENT_MODELS_DIR", (home_.home() / "other-models").string()},
                 {"KAVORENT_LOG_LEVEL", "debug"}};
  test::StandInRuntime outside(home_, options);
  auto s = start();
  ASSERT_TRUE(outside.wait_exit(30s)) << "the outside runtime was asked to shut down";
  EXPECT_EQ(count_of(outside.stderr_text(), "POST /api/shutdown"), 1u);
  EXPECT_EQ(s["state"], "running") << s;
  EXPECT_EQ(s["managed"], true);
  EXPECT_EQ(s["system"].at("models_dir"), json::value(home_.models_dir().string()));
  EXPECT_NE(s["system"].at("pid"), json::value(outside.pid()));
}

TEST_F(RuntimeStart, AnotherBuildAtWorkIsLeftAlone) {
  test::StandInHome other("vulkan", /*export_home=*/false);
  other.write_modes({"busy"});
  test::StandInOptions options;
  options.port = port_;
  test::StandInRuntime outside(other, options);
  auto s = start();
  EXPECT_EQ(s["error"], json::value(kOtherBuildBusyText));
  EXPECT_EQ(s["managed"], false);
  EXPECT_EQ(s["system"].at("pid"), json::value(outside.pid()));
  EXPECT_FALSE(outside.wait_exit(200ms));
}

TEST_F(RuntimeStart, AForeignServerOnThePortGetsTheStartGuardsMessage) {
  test::StandInOptions options;
  options.port = port_;
  test::StandInRuntime outside(home_, options);
  home_.write_modes({"foreign"});
  auto s = start();
  EXPECT_EQ(s["error"], json::value(fmt::format("{} Адрес: {}.", kPortOccupiedText, base_)));
  EXPECT_EQ(s["state"], "error");
  EXPECT_EQ(s["managed"], false);
  EXPECT_FALSE(outside.wait_exit(200ms));
  EXPECT_FALSE(fs::exists(runtime_log_path())) << "nothing was started";
}

TEST_F(RuntimeStart, RefusalsBeforeAnyProcess) {
  test::ScopedEnv path("PATH", "/usr/bin:/bin");
  const fs::path log = runtime_log_path();

  fs::remove(home_.worker_binary());
  auto s = start();
  EXPECT_EQ(s["error"], json::value(kPairUnverifiedText));
  EXPECT_EQ(s["managed"], false);
  EXPECT_FALSE(fs::exists(log));

  fs::copy_file(test::stand_in_program("kavorent-worker", "cpu"), home_.worker_binary());
  fs::permissions(home_.runtime_binary(), fs::perms::owner_read | fs::perms::owner_write);
  s = start();
  EXPECT_EQ(s["error"], "Permission denied");
  EXPECT_EQ(s["state"], "error");
  EXPECT_EQ(read_file(log), "$ " + home_.runtime_binary().string() + "\n");

  fs::remove_all(home_.data_root());
  fs::remove_all(log.parent_path());
  s = start();
  EXPECT_EQ(s["error"], json::value(kNoRuntimeBinaryText));
  EXPECT_EQ(s["binaryFound"], false);
  EXPECT_FALSE(fs::exists(home_.data_root())) << "no folder is created";
  EXPECT_FALSE(fs::exists(log.parent_path()));
}

TEST_F(RuntimeStart, ARemoteBaseSearchesAndStartsNothing) {
  // Not local by the rule (only localhost, 127.x and ::1 are), yet any
  // request the status makes stays on this machine.
  const std::string remote = fmt::format("http://[::ffff:127.0.0.1]:{}", port_);
  fs::remove(home_.worker_binary());  // a search would end in the pair message
  (void)app_.state().error.with([](std::string& e) { e = "an earlier error"; });
  (void)app_.state().install.with([](auto& i) { i = json::value{{"state", "installing"}}; });
  auto s = test::status_of(app_.call("runtime_manager_start", test::payload(remote)));
  EXPECT_EQ(s["error"], "");
  EXPECT_EQ(s["state"], "stopped");
  EXPECT_EQ(s["endpointState"], "unknown");
  EXPECT_EQ(s["managed"], false);
  EXPECT_FALSE(fs::exists(runtime_log_path()));
}

}  // namespace
}  // namespace zendrik::runtime_manager
