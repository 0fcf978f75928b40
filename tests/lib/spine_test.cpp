// The state registry, the exit routine and the setup hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>

#include "app/exit_slots.h"
#include "lib/exit_routine.h"
#include "lib/guarded.h"
#include "lib/headless_app.h"
#include "lib/setup_hook.h"
#include "lib/state_registry.h"
#include "shell/setup_slots.h"

namespace zendrik {
namespace {

struct CounterState {
  int value = 0;
};
// Never registered, so asking for it shows what a lookup of an unknown type gives.
struct OtherState {};

TEST(StateRegistry, GivesTheRegisteredObjectOrNull) {
  StateRegistry registry;
  auto counter = std::make_shared<CounterState>();
  registry.manage(counter);
  registry.freeze();
  // Comparing the pointers shows that the registry hands back the very object and not a copy.
  EXPECT_EQ(registry.get<CounterState>(), counter);
  EXPECT_EQ(registry.get<OtherState>(), nullptr);
}

TEST(StateRegistryDeathTest, SecondRegistrationOfATypeStopsTheProcess) {
  // The block runs in a child process, so the stop does not end the test program. The expected
  // text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(
      {
        StateRegistry registry;
        registry.manage(std::make_shared<CounterState>());
        registry.manage(std::make_shared<CounterState>());
      },
      "second manage\\(\\) of one type");
}

TEST(StateRegistryDeathTest, RegistrationAfterFreezeStopsTheProcess) {
  EXPECT_DEATH(
      {
        StateRegistry registry;
        registry.freeze();
        registry.manage(std::make_shared<CounterState>());
      },
      "after freeze");
}

TEST(ExitRoutine, RunsStepsInSlotOrderOnceAndSkipsFailingOnes) {
  // Count comes after the real slots, so its value is their number.
  constexpr std::size_t kSlots = static_cast<std::size_t>(ExitSlot::Count);
  std::vector<std::size_t> order(kSlots);
  std::iota(order.begin(), order.end(), 0);
  // Steps are registered in a shuffled order, so an ordered result can come from the slots alone
  // and not from the order of registration. The fixed seed keeps the shuffle repeatable.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));

  Guarded<int> poisoned_lock(0);
  // Poisons the lock before the routine runs, so that the KeepAwake step finds it unusable.
  EXPECT_THROW((void)poisoned_lock.with([](int&) -> int { throw std::runtime_error("inside"); }),
               std::runtime_error);

  std::vector<std::size_t> ran;
  ExitRoutine routine;
  for (const std::size_t slot : order) {
    // The slot is captured by value because it changes with each turn of the loop; ran and the
    // lock outlive the routine's calls and are shared by reference.
    routine.set_step(static_cast<ExitSlot>(slot), [&ran, &poisoned_lock, slot](AppHandle&) {
      // Thrown before anything is recorded, so Lab is missing from ran, and the later slots must
      // still appear.
      if (slot == static_cast<std::size_t>(ExitSlot::Lab)) throw std::runtime_error("lab broke");
      if (slot == static_cast<std::size_t>(ExitSlot::KeepAwake)) {
        // A poisoned lock: the step does nothing.
        auto outcome = poisoned_lock.with([&](int&) { ran.push_back(slot); });
        // The callback was not run and this return skips the push below, so KeepAwake leaves no
        // trace either.
        if (!outcome) return;
      }
      ran.push_back(slot);
    });
  }
  StateRegistry states;
  HeadlessApp app(states);
  shutdown_spawned_processes(routine, app);
  // If the steps ran again, each recorded slot would appear twice in ran.
  shutdown_spawned_processes(routine, app);  // a second call does nothing

  std::vector<std::size_t> expected;
  for (std::size_t slot = 0; slot < kSlots; ++slot)
    if (slot != static_cast<std::size_t>(ExitSlot::Lab) &&
        slot != static_cast<std::size_t>(ExitSlot::KeepAwake))
      expected.push_back(slot);
  EXPECT_EQ(ran, expected);
}

TEST(SetupHook, SchemeFailureIsIgnoredAndTrayFailureStopsTheRest) {
  struct Case {
    SetupSlot failing;
    bool ok;
    std::vector<SetupSlot> ran;
  };
  // A failing step still appears in its own list because it records itself before it fails. With
  // the scheme failing, Tray and Watchdog follow and the outcome is good; with the tray failing,
  // Watchdog is never reached.
  const std::vector<Case> cases = {
      {SetupSlot::SchemeRegistration,
       true,
       {SetupSlot::DockIcon, SetupSlot::DeepLinkSubscription, SetupSlot::SchemeRegistration,
        SetupSlot::Tray, SetupSlot::Watchdog}},
      {SetupSlot::Tray,
       false,
       {SetupSlot::DockIcon, SetupSlot::DeepLinkSubscription, SetupSlot::SchemeRegistration,
        SetupSlot::Tray}},
  };
  for (const auto& c : cases) {
    std::vector<SetupSlot> ran;
    SetupHook hook;
    // Each slot gets a step, so a slot absent from ran was skipped by the hook and not left unset.
    for (std::size_t i = 0; i < static_cast<std::size_t>(SetupSlot::Count); ++i) {
      const auto slot = static_cast<SetupSlot>(i);
      hook.set_step(slot, [&ran, slot, &c](AppHandle&) -> std::expected<void, std::string> {
        ran.push_back(slot);
        if (slot == c.failing) return std::unexpected(std::string("no tray host"));
        return {};
      });
    }
    StateRegistry states;
    HeadlessApp app(states);
    const auto outcome = hook.run(app);
    EXPECT_EQ(outcome.has_value(), c.ok);
    if (!c.ok) {
      // The step's own error text reaches the caller of run() unchanged.
      EXPECT_EQ(outcome.error(), "no tray host");
    }
    EXPECT_EQ(ran, c.ran);
  }
}

}  // namespace
}  // namespace zendrik
