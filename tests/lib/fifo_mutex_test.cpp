#include "lib/fifo_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace zendrik {
namespace {

using namespace std::chrono_literals;

// Polls until `m` has `n` queued callers; false after a generous bound.
bool wait_for_queue(const FifoMutex& m, std::size_t n) {
  for (int i = 0; i < 20000; ++i) {
    if (m.waiting() == n) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(FifoMutex, WaitersAcquireInArrivalOrder) {
  constexpr int kThreads = 8;
  FifoMutex m;
  std::vector<int> order;  // written only by the holder of m
  std::vector<std::thread> threads;
  bool queued_in_order = true;
  {
    std::unique_lock held(m);
    // Each thread starts only once the one before it is seen queued, so the
    // arrival order is known. The threads hold the mutex briefly in turn;
    // the order in which they get it is what counts.
    for (int i = 0; i < kThreads && queued_in_order; ++i) {
      threads.emplace_back([&, i] {
        std::lock_guard turn(m);
        order.push_back(i);
      });
      queued_in_order = wait_for_queue(m, static_cast<std::size_t>(i) + 1);
    }
    EXPECT_FALSE(m.try_lock());  // held and queued: try_lock must not jump the queue
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(queued_in_order);
  std::vector<int> expected;
  for (int i = 0; i < kThreads; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(m.waiting(), 0u);
}

TEST(FifoMutex, TryLockTakesOnlyAFreeMutex) {
  FifoMutex m;
  ASSERT_TRUE(m.try_lock());
  EXPECT_FALSE(m.try_lock());
  std::thread other([&] { EXPECT_FALSE(m.try_lock()); });
  other.join();
  m.unlock();
  std::unique_lock lock(m, std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
}

TEST(FifoMutex, ExcludesUnderContention) {
  FifoMutex m;
  long total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::lock_guard lock(m);
        ++total;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, 6 * 2000);
}

}  // namespace
}  // namespace zendrik
