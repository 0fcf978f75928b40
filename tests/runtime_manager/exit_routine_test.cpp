// The exit routine with the runtime's step in slot 3: fake steps in the
// other ten slots record the order; a poisoned child slot skips only the
// runtime's step; a real stand-in that ignores SIGTERM is gone, group and
// all, when the routine returns.
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/exit_slots.h"
#include "control_app.h"
#include "group_watch.h"
#include "lib/exit_routine.h"
#include "runtime_manager/control_commands.h"
#include "runtime_manager/process_tree.h"
#include "stand_in_fixture.h"
#include "support/scoped_env.h"

namespace zendrik::runtime_manager {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Fake steps in every slot but the runtime's, each noting its number.
void add_fake_steps(zendrik::ExitRoutine& routine, std::vector<std::size_t>& ran) {
  // Installed out of order: the slot decides when a step runs.
  for (std::size_t slot = static_cast<std::size_t>(ExitSlot::Count); slot-- > 0;) {
    if (slot == static_cast<std::size_t>(ExitSlot::RuntimeTree)) continue;
    routine.set_step(static_cast<ExitSlot>(slot),
                     [&ran, slot](AppHandle&) { ran.push_back(slot); });
  }
}

std::vector<std::size_t> all_but_runtime() {
  std::vector<std::size_t> slots;
  for (std::size_t slot = 0; slot < static_cast<std::size_t>(ExitSlot::Count); ++slot) {
    if (slot != static_cast<std::size_t>(ExitSlot::RuntimeTree)) slots.push_back(slot);
  }
  return slots;
}

class ExitRoutine : public ::testing::Test {
 protected:
  test::StandInHome home_;
  test::ScopedEnv data_{"XDG_DATA_HOME", std::nullopt};
  std::string base_ = "http://127.0.0.1:" + std::to_string(test::free_loopback_port());
  test::ControlApp app_;

  pid_t start_own() {
    auto s = test::status_of(app_.call("runtime_manager_start", test::payload(base_)));
    EXPECT_EQ(s["managed"], true) << s;
    return s["pid"].is_int64() ? static_cast<pid_t>(s["pid"].as_int64()) : 0;
  }
};

TEST_F(ExitRoutine, StepsRunInSlotOrderAndARealTreeIsGoneWhenItReturns) {
  home_.write_modes({"ignore-term", "worker-ignore-term"});
  const pid_t group = start_own();
  ASSERT_GT(group, 0);

  zendrik::ExitRoutine routine;
  std::vector<std::size_t> ran;
  add_fake_steps(routine, ran);
  std::size_t runtime_position = 0;
  routine.set_step(ExitSlot::RuntimeTree, [&](AppHandle& app) {
    runtime_position = ran.size();
    runtime_exit_step(app);
  });
  const auto began = Clock::now();
  shutdown_spawned_processes(routine, app_.app());
  const auto took = Clock::now() - began;

  EXPECT_EQ(ran, all_but_runtime());
  EXPECT_EQ(runtime_position, 2u) << "the runtime's step is the third";
  EXPECT_LE(took, kTreeStopLimit + test::scaled(2s));
  // The group was sent SIGKILL before the routine returned; it ends as soon
  // as the machine schedules it.
  EXPECT_TRUE(test::wait_group_gone(group)) << "killed when the routine returns";
  EXPECT_FALSE(app_.state().child.with([](auto& c) { return c.has_value(); }).value());
}

TEST_F(ExitRoutine, APoisonedChildSlotSkipsOnlyTheRuntimesStep) {
  const pid_t group = start_own();
  ASSERT_GT(group, 0);
  try {
    (void)app_.state().child.with([](auto&) -> int { throw std::runtime_error("a task failed"); });
  } catch (const std::runtime_error&) {
  }

  zendrik::ExitRoutine routine;
  std::vector<std::size_t> ran;
  add_fake_steps(routine, ran);
  routine.set_step(ExitSlot::RuntimeTree, runtime_exit_step);
  shutdown_spawned_processes(routine, app_.app());

  EXPECT_EQ(ran, all_but_runtime());
  EXPECT_FALSE(test::live_group_members(group).empty()) << "the runtime was not stopped";
  ::killpg(group, SIGKILL);  // the state's handle can no longer be reached
}

TEST_F(ExitRoutine, NoChildMeansNothingToDo) {
  zendrik::ExitRoutine routine;
  routine.set_step(ExitSlot::RuntimeTree, runtime_exit_step);
  const auto began = Clock::now();
  shutdown_spawned_processes(routine, app_.app());
  EXPECT_LT(Clock::now() - began, test::scaled(1s)) << "no wait for anything";
}

}  // namespace
}  // namespace zendrik::runtime_manager
