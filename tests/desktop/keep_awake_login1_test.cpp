// Keep-awake with the real systemd-inhibit against a stand-in of logind's
// inhibitor locks (tests/support/login1-stub.py) on a private bus that
// DBUS_SYSTEM_BUS_ADDRESS names.
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/keep_awake.h"
#include "platform/process.h"
#include "support/child_output.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_time.h"
#include "test_paths.h"

namespace zendrik::desktop {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLock = "idle:sleep|Zendrik Desktop|Zendrik keep awake enabled|block";

// A file that does not exist yet reads as empty text, so the log can be polled before its first
// line is written.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class KeepAwakeLogin1 : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto support = test::source_dir() / "tests/support";
    const std::string address = "unix:path=" + (dir_.path() / "system_bus_socket").string();
    platform::Command bus("dbus-daemon");
    // With --nofork the daemon stays the process that was spawned, so the Child in bus_ owns it.
    // --print-address makes it write the line that SetUp waits for.
    bus.args({"--nofork", "--print-address",
              "--config-file=" + (support / "private-system-bus.conf").string(),
              "--address=" + address})
        .set_stdout(platform::Stdio::pipe)
        .set_stderr(platform::Stdio::null)
        .new_process_group();
    auto started = platform::spawn(bus);
    ASSERT_TRUE(started) << started.error();
    bus_.emplace(std::move(*started));
    // Compared by prefix, because the daemon appends its guid to the address it prints.
    ASSERT_TRUE(test::first_line(*bus_).starts_with(address));

    // Set before the stub is spawned, since the address is not among the stub's arguments.
    bus_env_.emplace("DBUS_SYSTEM_BUS_ADDRESS", address);
    platform::Command stub("/usr/bin/python3");
    stub.args({(support / "login1-stub.py").string(), log().string()})
        .set_stdout(platform::Stdio::pipe)
        .new_process_group();
    started = platform::spawn(stub);
    ASSERT_TRUE(started) << started.error();
    stub_.emplace(std::move(*started));
    // The test body starts after this line, so its first request does not race the start of the
    // stub.
    ASSERT_EQ(test::first_line(*stub_), "ready");
  }

  std::filesystem::path log() const { return dir_.path() / "login1.log"; }

  // Waits (bounded) until the stub's log reads `text`.
  bool log_becomes(const std::string& text) {
    return test::eventually([&] { return file_text(log()) == text; });
  }

  // Declared first and therefore removed last, after the processes that use its socket and log are
  // gone.
  test::TempDir dir_;
  std::optional<test::ScopedEnv> bus_env_;
  // Destroyed first: the stub, then the bus (Child kills its group).
  std::optional<platform::Child> bus_;
  std::optional<platform::Child> stub_;
};

TEST_F(KeepAwakeLogin1, TheLockIsTakenWithTheFourValuesAndReleasedByOff) {
  std::shared_ptr<Inhibitor> held;
  HelpAnswers help;
  const auto on = set_keep_awake(help, held, true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(*on, true);
  const std::string taken = "inhibit " + std::string(kLock) + "\n";
  // Read without polling: the lock must already be logged when the switch reports true.
  EXPECT_EQ(file_text(log()), taken);
  EXPECT_EQ(set_keep_awake(help, held, false), false);
  // Polled, because the release may be logged a moment after the switch has returned.
  EXPECT_TRUE(log_becomes(taken + "release " + std::string(kLock) + "\n")) << file_text(log());
}

TEST_F(KeepAwakeLogin1, QuittingTheProgramReleasesTheLock) {
  // zendrik-invoke starts the program's areas, answers one command and runs
  // the exit routine, as the program does when it quits.
  platform::Command invoke(test::binary_dir() / "tests/zendrik-invoke");
  invoke.args({"desktop_keep_awake_set", R"({"enabled":true})"})
      .set_stdin(platform::Stdio::null)
      .env("SHELL", "/bin/true")
      .env("HOME", dir_.path().string());
  // The program has ended when its output is returned, so the release expected below comes from
  // its own exit and not from this test.
  const auto ran = platform::output(invoke);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->stdout_text, "true\n") << ran->stderr_text;
  EXPECT_TRUE(
      log_becomes("inhibit " + std::string(kLock) + "\nrelease " + std::string(kLock) + "\n"))
      << file_text(log());
}

TEST(KeepAwakeNoBus, TheProgramsComplaintEndsTheText) {
  test::TempDir dir;
  // Nothing listens at this path and the socket file does not exist, which is where "No such file
  // or directory" in the expected text comes from.
  test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS",
                      "unix:path=" + (dir.path() / "no_bus_here").string());
  std::shared_ptr<Inhibitor> held;
  HelpAnswers help;
  const auto on = set_keep_awake(help, held, true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(),
            std::string(kNotConfirmedText) + "Failed to connect to bus: No such file or directory");
  EXPECT_EQ(held, nullptr);
}

}  // namespace
}  // namespace zendrik::desktop
