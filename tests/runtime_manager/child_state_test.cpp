// The own runtime child: seen alive, its exit recorded once, reaped.
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

#include "runtime_manager/runtime_state.h"

namespace zendrik::runtime_manager {
namespace {

platform::Child start(const char* script) {
  platform::Command command("/bin/sh");
  command.args({"-c", script}).new_process_group();
  auto child = platform::spawn(command);
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

std::string error_text(RuntimeState& state) {
  return state.error.with_or([](const std::string& e) { return e; }, std::string("(poisoned)"));
}

bool slot_empty(RuntimeState& state) {
  return state.child.with_or([](const std::optional<platform::Child>& c) { return !c; }, false);
}

// Puts the child in the slot and waits (bounded) until it has exited,
// without reaping it.
void put_and_let_exit(RuntimeState& state, platform::Child child) {
  ASSERT_TRUE(child.wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(20),
                             platform::Reap::no));
  (void)state.child.with([&](std::optional<platform::Child>& slot) { slot = std::move(child); });
}

TEST(RuntimeChild, HowItEndedIsRecordedOnce) {
  struct Row {
    const char* script;
    std::string stored;  // the error text before the check
    std::string expected;
  } rows[] = {
      {"exit 1", "", "Runtime stopped: exit status: 1"},
      {"exit 0", "an earlier error", ""},
      {"kill -KILL $$", "", "Runtime stopped: signal: 9 (SIGKILL)"},
      {"kill -TERM $$", "", "Runtime stopped: signal: 15 (SIGTERM)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    RuntimeState state;
    (void)state.error.with([&](std::string& e) { e = row.stored; });
    put_and_let_exit(state, start(row.script));
    EXPECT_EQ(refresh_runtime_child_state(state), std::nullopt);
    EXPECT_TRUE(slot_empty(state));
    EXPECT_EQ(error_text(state), row.expected);
    // A second check finds the slot empty and leaves the text alone.
    EXPECT_EQ(refresh_runtime_child_state(state), std::nullopt);
    EXPECT_EQ(error_text(state), row.expected);
  }
}

TEST(RuntimeChild, AliveGivesItsPidAndChangesNothing) {
  RuntimeState state;
  (void)state.error.with([](std::string& e) { e = "kept"; });
  platform::Child child = start("exec sleep 30");
  const pid_t pid = child.pid();
  (void)state.child.with([&](std::optional<platform::Child>& slot) { slot = std::move(child); });
  EXPECT_EQ(refresh_runtime_child_state(state), pid);
  EXPECT_EQ(refresh_runtime_child_state(state), pid);
  EXPECT_EQ(error_text(state), "kept");
  // Dropping the state ends the child with its handle.
}

TEST(RuntimeChild, ExitStatusTexts) {
  siginfo_t info{};
  info.si_code = CLD_DUMPED;
  info.si_status = SIGABRT;
  EXPECT_EQ(exit_status_text(info), "signal: 6 (SIGABRT) (core dumped)");
  info.si_code = CLD_KILLED;
  info.si_status = 63;  // a real-time signal has no abbreviation
  EXPECT_EQ(exit_status_text(info), "signal: 63");
  info.si_code = CLD_EXITED;
  info.si_status = 255;
  EXPECT_EQ(exit_status_text(info), "exit status: 255");
}

TEST(RuntimeChild, PoisonedLocksAreReadAsEmptyAndDropWrites) {
  RuntimeState state;
  EXPECT_THROW((void)state.child.with([](std::optional<platform::Child>&) -> int {
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_EQ(refresh_runtime_child_state(state), std::nullopt);

  RuntimeState other;
  put_and_let_exit(other, start("exit 3"));
  EXPECT_THROW((void)other.error.with([](std::string&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(refresh_runtime_child_state(other), std::nullopt);
  EXPECT_TRUE(slot_empty(other)) << "the exit is still taken out of the slot";
}

TEST(InstallBusy, OneHolderAtATime) {
  {
    auto first = InstallBusyGuard::take();
    ASSERT_TRUE(first);
    EXPECT_TRUE(RUNTIME_INSTALL_BUSY.load());
    EXPECT_FALSE(InstallBusyGuard::take());
    auto moved = std::move(*first);
    first.reset();
    EXPECT_TRUE(RUNTIME_INSTALL_BUSY.load()) << "the moved-from guard releases nothing";
  }
  EXPECT_FALSE(RUNTIME_INSTALL_BUSY.load());
  EXPECT_TRUE(InstallBusyGuard::take());
}

}  // namespace
}  // namespace zendrik::runtime_manager
