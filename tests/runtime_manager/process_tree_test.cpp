// stop_process_tree on real process groups made by bash: a leader that
// exits on SIGTERM with a worker that ignores it, a leader that ignores it,
// and a leader that has already exited. A `kill` program first on PATH
// records any run: the stop must send its signals itself.
#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "group_watch.h"
#include "platform/process.h"
#include "runtime_manager/process_tree.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A leader script in its own group; "ready" is written once its worker
// runs (with its signal setting in place).
platform::Child start_group(const test::TempDir& dir, const std::string& script) {
  platform::Command command("/bin/bash");
  command.args({"-c", script, "tree", (dir.path() / "ready").string()}).new_process_group();
  command.set_stdin(platform::Stdio::null);
  auto child = platform::spawn(command);
  EXPECT_TRUE(child) << child.error();
  EXPECT_TRUE(test::eventually([&] { return fs::exists(dir.path() / "ready"); }));
  return std::move(*child);
}

class ProcessTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // A recording `kill` before every other folder of PATH.
    fs::create_directories(bin_.path());
    const fs::path kill = bin_.path() / "kill";
    std::ofstream(kill) << "#!/bin/sh\necho \"$@\" >> " << record_.string() << "\n";
    fs::permissions(kill, fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    path_.emplace("PATH", bin_.path().string() + ":" + (old ? old : "/usr/bin:/bin"));
  }
  void TearDown() override { EXPECT_FALSE(fs::exists(record_)) << "the kill program was run"; }

  test::TempDir dir_;
  test::TempDir bin_;
  fs::path record_ = bin_.path() / "kill-ran";
  std::optional<test::ScopedEnv> path_;
};

TEST_F(ProcessTree, ALeaderThatExitsOnTermHasItsWorkerSwept) {
  // The worker ignores SIGTERM; the leader ends on it.
  platform::Child child = start_group(dir_, R"((trap '' TERM; echo > "$1"; exec sleep 60) & wait)");
  const pid_t group = child.pid();
  const auto start = Clock::now();
  stop_process_tree(child);
  const auto took = Clock::now() - start;
  EXPECT_LT(took, kTreeStopLimit - 500ms)
      << "returns once the leader has exited, not at the deadline";
  EXPECT_TRUE(child.reaped());
  EXPECT_EQ(child.wait().signal, SIGTERM) << "the leader ended on TERM, not on a kill of its own";
  EXPECT_TRUE(test::wait_group_gone(group)) << "the TERM-ignoring worker is swept by KILL";
}

TEST_F(ProcessTree, ALeaderThatIgnoresTermIsKilledAtTheDeadline) {
  platform::Child child = start_group(dir_, R"(trap '' TERM; sleep 60 & echo > "$1"; wait)");
  const pid_t group = child.pid();
  const auto start = Clock::now();
  stop_process_tree(child);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, kTreeStopLimit + test::scaled(2s));
  EXPECT_TRUE(child.reaped());
  EXPECT_EQ(child.wait().signal, SIGKILL);
  EXPECT_TRUE(test::wait_group_gone(group));
}

TEST_F(ProcessTree, ALeaderAlreadyGoneStillHasItsGroupSwept) {
  // The leader exits by itself and stays a zombie (unreaped), keeping the
  // group id; its worker ignores TERM.
  platform::Child child =
      start_group(dir_, R"((trap '' TERM; echo > "$1"; exec sleep 60) & exit 7)");
  ASSERT_TRUE(child.wait_for(Clock::now() + test::scaled(30s), platform::Reap::no));
  const pid_t group = child.pid();
  ASSERT_FALSE(test::live_group_members(group).empty());
  const auto start = Clock::now();
  stop_process_tree(child);
  EXPECT_LT(Clock::now() - start, kTreeStopLimit - 500ms) << "no wait for the deadline";
  EXPECT_EQ(child.wait().code, 7);
  EXPECT_TRUE(test::wait_group_gone(group));
}

}  // namespace
}  // namespace zendrik::runtime_manager
