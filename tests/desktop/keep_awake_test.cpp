// Keep-awake against fake systemd-inhibit programs on PATH
// (tests/support/fake-systemd-inhibit.sh): what each kind of child makes of
// the switch, which arguments it gets, and that stopping leaves nothing.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/exit_slots.h"
#include "desktop/keep_awake.h"
#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "support/process_probe.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_time.h"
#include "test_paths.h"

// Drives set_keep_awake and its command against a script that poses as systemd-inhibit.
// Environment variables select how the script behaves, and it reports back through files beside
// its log: the arguments of each run, the help requests, the exit status and a grandchild's mark.
// The tests switch the lock on and off, then compare those files, the held Inhibitor and the life
// of the child's process group. Some tests go through DesktopState and its lock, as the command
// and the exit step do. The declaration below supplies the environment for a process spawned
// directly by a test.
extern char** environ;

namespace zendrik::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A missing file gives empty text, so callers can poll for files that the fake has yet to write.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The argument lists the fake received, one per run.
std::vector<std::vector<std::string>> runs(const std::filesystem::path& log) {
  // Starts with one open list. Each --end-- closes the current list and opens the next, so the
  // lines a, b, --end--, c, --end-- give {a, b}, {c} and an empty list.
  std::vector<std::vector<std::string>> out(1);
  std::istringstream in(read_text(log));
  for (std::string line; std::getline(in, line);) {
    if (line == "--end--") {
      out.emplace_back();
    } else {
      out.back().push_back(line);
    }
  }
  // Drops the list still open at the end: the empty one after the last --end--, or a run that has
  // not finished logging. An empty log thus gives no runs.
  out.pop_back();
  return out;
}

class KeepAwakeFake : public ::testing::Test {
 protected:
  // Puts the fake on PATH as systemd-inhibit, in the given mode.
  void use_fake(std::string mode, bool help_lists_flag = false) {
    // Can be called once per test: create_symlink throws when the link is already there.
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(test::source_dir() / "tests/support/fake-systemd-inhibit.sh",
                                    bin / "systemd-inhibit");
    // PATH is replaced, not extended, so an installed systemd-inhibit cannot be found in place of
    // the fake.
    path_.emplace("PATH", bin.string());
    mode_.emplace("FAKE_INHIBIT_MODE", std::move(mode));
    help_.emplace("FAKE_INHIBIT_HELP", help_lists_flag ? "1" : "0");
  }

  std::filesystem::path log() const { return dir_.path() / "inhibit.log"; }
  std::string statuses() const { return read_text(log().string() + ".status"); }

  test::TempDir dir_;
  // Must follow dir_, whose path it uses. The name has to match log(), which the tests read.
  test::ScopedEnv log_env_{"FAKE_INHIBIT_LOG", (dir_.path() / "inhibit.log").string()};
  std::optional<test::ScopedEnv> path_, mode_, help_;
  std::shared_ptr<Inhibitor> held_;
  HelpAnswers answers_;
};

TEST_F(KeepAwakeFake, FlagGoesInOnlyWhenHelpListsIt) {
  // answers_ is shared by both rounds while the program's folder is new in each. The second round
  // therefore shows that a remembered help answer belongs to one program path and is not reused
  // for another.
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed);
    test::TempDir fresh;
    test::ScopedEnv log_env("FAKE_INHIBIT_LOG", (fresh.path() / "inhibit.log").string());
    const auto bin = fresh.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(test::source_dir() / "tests/support/fake-systemd-inhibit.sh",
                                    bin / "systemd-inhibit");
    test::ScopedEnv path("PATH", bin.string());
    test::ScopedEnv help("FAKE_INHIBIT_HELP", listed ? "1" : "0");
    std::shared_ptr<Inhibitor> held;
    // On and off twice give two runs of the fake, while its help log must hold a single line.
    ASSERT_EQ(set_keep_awake(answers_, held, true), true);
    ASSERT_EQ(set_keep_awake(answers_, held, false), false);
    ASSERT_EQ(set_keep_awake(answers_, held, true), true);
    ASSERT_EQ(set_keep_awake(answers_, held, false), false);
    const auto got = runs(fresh.path() / "inhibit.log");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], inhibit_arguments(listed));
    EXPECT_EQ(got[1], got[0]);
    // --help is asked once per program and process.
    EXPECT_EQ(read_text(fresh.path() / "inhibit.log.help"), "help\n");
  }
  // systemd-inhibit runs the given command while it holds the lock, so the printed
  // ZENDRIK_AWAKE_READY shows that the lock is taken. exec then turns the shell into cat, which
  // lives until its input closes; closing that input is what gives the lock back.
  EXPECT_EQ(
      inhibit_arguments(false),
      (std::vector<std::string>{"--what=idle:sleep", "--who=Zendrik Desktop",
                                "--why=Zendrik keep awake enabled", "--mode=block", "/bin/sh", "-c",
                                "printf 'ZENDRIK_AWAKE_READY\\n'; exec /bin/cat >/dev/null"}));
}

TEST_F(KeepAwakeFake, HonestChildHoldsUntilItsInputEnds) {
  use_fake("honest");
  ASSERT_EQ(set_keep_awake(answers_, held_, true), true);
  // Kept as a plain number, because held_ is empty after the switch goes off and the group is
  // still probed then.
  const pid_t first = held_->pid();
  // A second true keeps the running child.
  ASSERT_EQ(set_keep_awake(answers_, held_, true), true);
  EXPECT_EQ(held_->pid(), first);
  EXPECT_EQ(runs(log()).size(), 1u);

  // A child started afterwards by anyone (here without closing inherited
  // descriptors) must not keep the lock's input open.
  pid_t bystander = 0;
  // posix_spawn takes an argv of non-const char pointers, hence writable arrays instead of
  // literals.
  char sleep_program[] = "/bin/sleep", seconds[] = "30";
  char* argv[] = {sleep_program, seconds, nullptr};
  // No file actions are given, so the bystander inherits every descriptor not marked
  // close-on-exec. Had it got the writing end of the lock's input, cat would see no end of input
  // while sleep runs.
  ASSERT_EQ(::posix_spawn(&bystander, sleep_program, nullptr, nullptr, argv, environ), 0);

  // Switched off while the bystander still runs; otherwise a leaked descriptor would go unnoticed.
  ASSERT_EQ(set_keep_awake(answers_, held_, false), false);
  EXPECT_EQ(held_, nullptr);
  // Ended by the end of its input (the fake records the command's status),
  // not killed.
  EXPECT_EQ(statuses(), "exit 0\n");
  EXPECT_TRUE(test::eventually([&] { return !test::group_alive(first); }));

  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
  // Off when nothing is held: nothing happens.
  EXPECT_EQ(set_keep_awake(answers_, held_, false), false);
  EXPECT_EQ(runs(log()).size(), 1u);
}

TEST_F(KeepAwakeFake, ChildKilledFromOutsideReadsOffAndTheNextTrueStartsAnother) {
  use_fake("honest");
  DesktopState state;
  pid_t first = 0;
  {
    // The block ends the guard before keep_awake_status needs the same lock.
    auto guard = state.keep_awake.lock();
    ASSERT_TRUE(guard);
    ASSERT_EQ(set_keep_awake(state.keep_awake_help, **guard, true), true);
    first = (**guard)->pid();
  }
  ASSERT_EQ(keep_awake_status(state), true);

  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // A killed child stays a zombie, state Z in its stat file, until its parent waits for it.
  // Waiting for that state makes sure the child is dead before the status is asked.
  ASSERT_TRUE(test::eventually([&] {
    return read_text("/proc/" + std::to_string(first) + "/stat").find(" Z ") != std::string::npos;
  }));
  EXPECT_EQ(keep_awake_status(state), false);
  // Asking for the status also cleared the dead Inhibitor, so the next true starts a new child
  // instead of keeping the old one.
  EXPECT_EQ(state.keep_awake.with([](auto& held) { return held == nullptr; }), true);

  auto again = state.keep_awake.with(
      [&](auto& held) { return set_keep_awake(state.keep_awake_help, held, true); });
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, true);
  EXPECT_EQ(runs(log()).size(), 2u);
  EXPECT_TRUE(keep_awake_active(state));
  release_keep_awake(state);
  EXPECT_FALSE(keep_awake_active(state));
}

TEST_F(KeepAwakeFake, StubbornChildIsKilledWithItsWholeGroup) {
  use_fake("stubborn");
  ASSERT_EQ(set_keep_awake(answers_, held_, true), true);
  const pid_t group = held_->pid();
  // The grandchild's mark must be there first. Otherwise the switch could go off before the group
  // has a second process, and the test would not show that the whole group is killed.
  ASSERT_TRUE(test::eventually([&] { return !read_text(log().string() + ".grandchild").empty(); }));
  ASSERT_TRUE(test::group_alive(group));
  ASSERT_EQ(set_keep_awake(answers_, held_, false), false);
  // Killed: a busy machine may take a moment to end the processes.
  EXPECT_TRUE(test::eventually([&] { return !test::group_alive(group); }));
}

// One mode of the fake and the complete error text it must lead to: the fixed sentence, followed
// by the child's words if it gave any.
struct RefusalCase {
  const char* mode;
  std::string text;
};

TEST_F(KeepAwakeFake, UnconfirmedLocksFailWithTheChildsComplaint) {
  const RefusalCase cases[] = {
      {"refuse", std::string(kNotConfirmedText) + "Failed to inhibit: Access denied"},
      {"silent", std::string(kNotConfirmedText)},
      {"wrong", std::string(kNotConfirmedText) + "lock not taken yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each case builds its own folder, link and log, since use_fake cannot make its link a second
    // time.
    test::TempDir fresh;
    test::ScopedEnv log_env("FAKE_INHIBIT_LOG", (fresh.path() / "inhibit.log").string());
    const auto bin = fresh.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(test::source_dir() / "tests/support/fake-systemd-inhibit.sh",
                                    bin / "systemd-inhibit");
    test::ScopedEnv path("PATH", bin.string());
    test::ScopedEnv mode("FAKE_INHIBIT_MODE", c.mode);
    std::shared_ptr<Inhibitor> held;
    const auto started = Clock::now();
    const auto answer = set_keep_awake(answers_, held, true);
    // A silent child is given up on after the 2-second wait plus the stop.
    EXPECT_LT(Clock::now() - started, 2s + test::scaled(2s));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.text);
    // A failed attempt must leave nothing held, or a later true would take the lock for already
    // on.
    EXPECT_EQ(held, nullptr);
  }
}

TEST_F(KeepAwakeFake, MissingProgramIsAStartFailure) {
  // The folder exists but holds no program, so the start itself fails and the text differs from
  // that of an unconfirmed lock.
  test::ScopedEnv path("PATH", dir_.path().string());
  const auto answer = set_keep_awake(answers_, held_, true);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Не удалось включить защиту от сна: No such file or directory");
  EXPECT_EQ(held_, nullptr);
}

// The command and the exit step, as the program registers them.
TEST_F(KeepAwakeFake, CommandSwitchesAndTheExitRoutineReleases) {
  use_fake("honest");
  StateRegistry states;
  // The command and the exit step both find the held lock through this registry, so app must be
  // built on the same one.
  states.manage(std::make_shared<DesktopState>());
  HeadlessApp app(states);
  auto table = build_command_table(builtin_catalogue_text(), register_keep_awake_commands);
  ASSERT_TRUE(table) << table.error();

  Answer a = test::dispatch_once(**table, app, "desktop_keep_awake_set", R"({"enabled":true})");
  ASSERT_TRUE(a.ok) << to_json(a.value);
  EXPECT_EQ(a.value, true);
  // Without "enabled" the call fails before it switches anything; the lock taken above is still
  // held.
  a = test::dispatch_once(**table, app, "desktop_keep_awake_set", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(keep_awake_active(*states.get<DesktopState>()));

  ExitRoutine routine;
  routine.set_step(ExitSlot::KeepAwake, keep_awake_exit_step);
  routine.run(app);
  // The recorded status shows that the exit step ended the child by closing its input and did not
  // kill it.
  EXPECT_EQ(statuses(), "exit 0\n");
  EXPECT_FALSE(keep_awake_active(*states.get<DesktopState>()));
}

TEST_F(KeepAwakeFake, PoisonedLockIsReportedAndSkippedAtExit) {
  DesktopState state;
  // The exception passes through to the caller and leaves the lock poisoned for the calls below.
  EXPECT_THROW((void)state.keep_awake.with([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  const auto status = keep_awake_status(state);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "poisoned lock: another task failed inside");
  // Where the status reports an error, this yes-or-no question answers false.
  EXPECT_FALSE(keep_awake_active(state));
  release_keep_awake(state);  // does nothing, does not hang
}

}  // namespace
}  // namespace zendrik::desktop
