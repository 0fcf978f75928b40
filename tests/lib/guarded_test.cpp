/*
 * Exercises a value wrapped in its own lock, reached either through a callback given to with() or
 * through a scoped guard from lock(). An exception that escapes either form poisons the wrapper
 * for good, and later users get an error in place of the value. The parameterized suite puts both
 * ways of poisoning through the same expectations; the remaining tests cover normal use,
 * contention and relocking on one thread.
 */
#include "lib/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zendrik {
namespace {

struct Counter {
  int value = 0;
};

// Poisons `g` through with(): the writer changes the value, then throws.
void poison_through_with(Guarded<Counter>& g) {
  // The exception passes through with() to the caller, so poisoning does not swallow it.
  EXPECT_THROW((void)g.with([](Counter& c) {
    c.value = -1;
    throw std::runtime_error("writer failed");
  }),
               std::runtime_error);
}

// Poisons `g` through a scoped guard alive while an exception escapes.
void poison_through_lock(Guarded<Counter>& g) {
  try {
    // The guard lives inside the try block, so unwinding destroys it before the handler runs.
    // Declared outside, it would end normally and poison nothing.
    auto guard = g.lock();
    ASSERT_TRUE(guard.has_value());
    (*guard)->value = -1;
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
}

// The parameter is a function that does the poisoning, so one test body serves both ways.
class PoisonedGuarded : public ::testing::TestWithParam<void (*)(Guarded<Counter>&)> {};

TEST_P(PoisonedGuarded, EveryLaterUserSeesPoisonedAndNeverTheValue) {
  Guarded<Counter> g(Counter{7});
  ASSERT_FALSE(g.poisoned());
  GetParam()(g);
  ASSERT_TRUE(g.poisoned());

  bool ran = false;
  for (int i = 0; i < 3; ++i) {  // poisoned for good, not just once
    auto result = g.with([&](Counter& c) {
      ran = true;
      return c.value;
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "poisoned lock: another task failed inside");

    auto guard = g.lock();
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error().text(), kPoisonedText);
  }
  EXPECT_FALSE(ran);

  // The three caller styles.
  EXPECT_EQ(g.with_or([](Counter& c) { return std::to_string(c.value); }, ""), "");
  EXPECT_FALSE(g.with([&](Counter&) { ran = true; }).has_value());  // skip: no result, no run
  EXPECT_FALSE(ran);
  // The third style replaces the lock's error with a text of the caller's own.
  const auto status = [&]() -> std::expected<int, std::string> {
    auto r = g.with([](Counter& c) { return c.value; });
    if (!r) return std::unexpected(std::string("Kernel supervisor unavailable"));
    return *r;
  };
  EXPECT_EQ(status().error(), "Kernel supervisor unavailable");
}

INSTANTIATE_TEST_SUITE_P(Guarded, PoisonedGuarded,
                         ::testing::Values(&poison_through_with, &poison_through_lock));

TEST(Guarded, WorksNormallyAndExceptionsCaughtInsideDoNotPoison) {
  Guarded<std::vector<int>> g;
  ASSERT_TRUE(g.with([](std::vector<int>& v) { v.push_back(1); }).has_value());
  {
    auto guard = g.lock();
    ASSERT_TRUE(guard.has_value());
    (*guard)->push_back(2);
    // The exception is caught while the guard is still alive, so the guard later ends without one
    // in flight.
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::runtime_error&) {
    }
  }
  // A guard made while an exception is already unwinding (as in a
  // destructor) poisons only for a new escaping exception.
  try {
    // The destructor runs while "unrelated" unwinds. One exception is in flight when with() starts
    // and still one when it ends, so nothing new escaped and the 3 is kept.
    struct Cleanup {
      Guarded<std::vector<int>>& g;
      ~Cleanup() {
        (void)g.with([](std::vector<int>& v) { v.push_back(3); });
      }
    } cleanup{g};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(g.poisoned());
  EXPECT_EQ(g.with_or([](std::vector<int>& v) { return v; }, std::vector<int>{}),
            (std::vector<int>{1, 2, 3}));
}

TEST(Guarded, ConcurrentIncrementsSumCorrectly) {
  Guarded<Counter> g;
  constexpr int kThreads = 8;
  constexpr int kEach = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // Even rounds use with() and odd ones lock(), which shows that the two forms exclude each
        // other as well as themselves. The sum must be 8 * 10000 = 80000.
        if (i % 2 == 0) {
          (void)g.with([](Counter& c) { ++c.value; });
        } else {
          auto guard = g.lock();
          ++(*guard)->value;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // The fallback of -1 can't be mistaken for a sum, so a poisoned lock would show here.
  EXPECT_EQ(g.with_or([](Counter& c) { return c.value; }, -1), kThreads * kEach);
}

#ifndef NDEBUG
TEST(GuardedDeathTest, RelockingOnTheSameThreadAborts) {
  // This style starts the test program afresh for the child instead of continuing from a bare
  // fork, which matters once threads are in use.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Guarded<Counter> g;
  // The relock happens in a child process, so the parent's g is neither held nor poisoned
  // afterwards.
  EXPECT_DEATH((void)g.with([&](Counter&) { (void)g.with([](Counter&) {}); }),
               "locked again on the thread that already holds it");
  EXPECT_DEATH(
      {
        auto outer = g.lock();
        auto inner = g.lock();
      },
      "locked again on the thread that already holds it");
  // Another thread may take it once released.
  std::thread([&] { EXPECT_TRUE(g.with([](Counter&) {}).has_value()); }).join();
}
#endif

}  // namespace
}  // namespace zendrik
