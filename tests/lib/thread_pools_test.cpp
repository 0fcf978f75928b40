/*
 * Tests two thread pools, one that grows on demand up to a cap and one with a fixed number of
 * workers, and the reading of the cap setting. Jobs report through a Tally and are held back by a
 * Gate, so a test can freeze a pool in a known state, read its counts and then release it. These
 * helpers are copied into jobs as shared_ptrs, because a job can outlive the test body. A oneshot
 * channel brings a single value, a thread id for instance, back from a job.
 */
#include "lib/thread_pools.h"

#include "lib/oneshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zendrik {
namespace {

using namespace std::chrono_literals;

// Every wait here is bounded by this, so a broken pool fails the case instead
// of hanging it; a healthy run never comes near it.
constexpr auto kBound = 20s;

// Jobs wait at the gate until the test opens it. Jobs hold it through a
// shared_ptr, so a failing test that returns early leaves nothing dangling.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a waiter cannot check the flag, miss the change and then sleep
    // through the notification.
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The flag is never reset, so a wait that starts after the opening returns at once. When
    // kBound runs out the wait also just returns, and the caller gets no sign of the timeout.
    changed_.wait_for(lock, kBound, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A count the test can wait on.
class Tally {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // True once the count is n or more, false on timeout. A count beyond n passes too, so a test
  // that needs an exact number has to ask value().
  bool reaches(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return count_ >= n; });
  }
  int value() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Opens the gates when the case ends, however it ends.
struct OpenAtExit {
  std::vector<std::shared_ptr<Gate>> gates;
  // A failed ASSERT returns from the test early; without this, jobs at a closed gate would hold
  // their threads until kBound runs out.
  ~OpenAtExit() {
    for (auto& g : gates) g->open();
  }
};

// Polls for state that offers no notification, such as a pool's thread count. The condition is
// tested before the deadline, so it is tried at least once, and one that already holds returns
// without sleeping.
template <class Pred>
bool eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(BlockingPool, BeyondTheCapJobsQueueAndAllFinish) {
  BlockingPool pool(4, 10s);
  auto gate = std::make_shared<Gate>();
  OpenAtExit at_exit{{gate}};
  auto started = std::make_shared<Tally>();
  auto done = std::make_shared<Tally>();
  auto running = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);

  for (int i = 0; i < 20; ++i) {
    pool.spawn([=] {
      const int now = ++*running;
      int seen = most->load();
      // Raises the recorded peak to now unless it is already as high. A failed exchange reloads
      // seen, so the loop either tries again against the newer peak or stops because another job
      // recorded one at least as high.
      while (seen < now && !most->compare_exchange_weak(seen, now)) {
      }
      started->add();
      gate->wait();
      --*running;
      done->add();
    });
  }
  // With a cap of 4, four jobs now sit at the gate and the other 16 are queued, so the thread
  // count read next is steady.
  ASSERT_TRUE(started->reaches(4));
  EXPECT_EQ(pool.thread_count(), 4u);
  gate->open();
  ASSERT_TRUE(done->reaches(20));
  // The gate held four jobs together, so the peak is at least 4; a fifth job running beside them
  // would have raised it.
  EXPECT_EQ(most->load(), 4);
  EXPECT_LE(pool.thread_count(), 4u);
}

TEST(BlockingPool, AtTheCapJobsStartInArrivalOrder) {
  BlockingPool pool(1, 10s);
  auto order = std::make_shared<std::vector<int>>();  // touched by the one thread
  auto done = std::make_shared<Tally>();
  for (int i = 0; i < 10; ++i) {
    pool.spawn([=] {
      order->push_back(i);
      done->add();
    });
  }
  // The last add() happens after the last push, and the Tally's mutex makes all ten pushes visible
  // here before order is read.
  ASSERT_TRUE(done->reaches(10));
  EXPECT_EQ(*order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(BlockingPool, TwoHundredBlockedJobsRunTogetherWhileATaskRuns) {
  auto task_gate = std::make_shared<Gate>();
  auto gate = std::make_shared<Gate>();
  OpenAtExit at_exit{{task_gate, gate}};
  auto task_started = std::make_shared<Tally>();
  auto task_done = std::make_shared<Tally>();
  // Occupies one worker of the shared task pool for the whole test, to show that the blocking jobs
  // below neither wait for it nor disturb it.
  task_pool().spawn([=] {
    task_started->add();
    task_gate->wait();
    task_done->add();
  });
  ASSERT_TRUE(task_started->reaches(1));

  // A cap of 256 leaves room for all 200 jobs, so none of them has to queue behind the closed
  // gate.
  BlockingPool pool(256, 10s);
  auto started = std::make_shared<Tally>();
  auto done = std::make_shared<Tally>();
  for (int i = 0; i < 200; ++i) {
    pool.spawn([=] {
      started->add();
      gate->wait();
      done->add();
    });
  }
  // None can finish before the gate opens, so all 200 are running at once.
  ASSERT_TRUE(started->reaches(200));
  EXPECT_EQ(pool.thread_count(), 200u);
  gate->open();
  ASSERT_TRUE(done->reaches(200));
  EXPECT_EQ(task_done->value(), 0);  // the task is still running
  task_gate->open();
  EXPECT_TRUE(task_done->reaches(1));
}

TEST(BlockingPool, IdleThreadsAreReusedThenRetire) {
  // The short idle time lets the test watch threads retire; the other cases use 10 s so that
  // threads stay while they are being counted.
  BlockingPool pool(8, 50ms);
  EXPECT_EQ(pool.thread_count(), 0u);  // no thread before the first job

  auto gate = std::make_shared<Gate>();
  OpenAtExit at_exit{{gate}};
  auto started = std::make_shared<Tally>();
  auto done = std::make_shared<Tally>();
  for (int i = 0; i < 3; ++i) {
    pool.spawn([=] {
      started->add();
      gate->wait();
      done->add();
    });
  }
  ASSERT_TRUE(started->reaches(3));
  EXPECT_EQ(pool.thread_count(), 3u);
  gate->open();
  ASSERT_TRUE(done->reaches(3));
  // Polled, because a thread retires some time after its last job has reported.
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));

  // The pool grows again after retiring everything.
  auto [tx, rx] = oneshot<int>();
  pool.spawn([tx = std::move(tx)]() mutable { tx.send(1); });
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + kBound), 1);
}

TEST(BlockingPool, AnIdleThreadTakesTheNextJob) {
  BlockingPool pool(8, 10s);
  auto first = oneshot<std::thread::id>();
  pool.spawn([tx = std::move(first.first)]() mutable { tx.send(std::this_thread::get_id()); });
  auto first_id = first.second.recv_until(std::chrono::steady_clock::now() + kBound);
  ASSERT_TRUE(first_id.has_value());
  // The job sends its id before its thread goes idle. Without this wait the second spawn could
  // find no idle thread and start another one.
  ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));

  auto second = oneshot<std::thread::id>();
  pool.spawn([tx = std::move(second.first)]() mutable { tx.send(std::this_thread::get_id()); });
  EXPECT_EQ(second.second.recv_until(std::chrono::steady_clock::now() + kBound), *first_id);
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPool, QueuedJobsStillRunAfterThePoolObjectIsGone) {
  auto gate = std::make_shared<Gate>();
  OpenAtExit at_exit{{gate}};
  auto done = std::make_shared<Tally>();
  {
    // Leaving this block destroys the pool while the first job is held at the gate and the second
    // is queued behind it. The gate opens only afterwards, so the destructor must neither wait for
    // the jobs nor drop them.
    BlockingPool pool(1, 10s);
    pool.spawn([=] {
      gate->wait();
      done->add();
    });
    pool.spawn([=] { done->add(); });
  }
  gate->open();
  EXPECT_TRUE(done->reaches(2));
}

// A throwing job is reported in one stderr line and its thread carries on.
template <class Pool>
void expect_survives_throwing_jobs(Pool& pool, const char* name) {
  // Needs a fresh pool with a single thread. Capture starts before the first spawn, and the last
  // job acts as a barrier: since jobs run in order on one thread, its answer means that both
  // throws have already been dealt with.
  testing::internal::CaptureStderr();
  pool.spawn([] { throw std::runtime_error("boom"); });
  // An int is not a std::exception and has no what() text, so this covers a throw that carries no
  // message.
  pool.spawn([] { throw 42; });
  auto [tx, rx] = oneshot<std::thread::id>();
  pool.spawn([tx = std::move(tx)]() mutable { tx.send(std::this_thread::get_id()); });
  auto ran = rx.recv_until(std::chrono::steady_clock::now() + kBound);
  // Fetched before the assertions, so that the capture has ended even if the next one returns
  // early.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(pool.thread_count(), 1u);
  EXPECT_NE(err.find(std::string(name) + ": a job failed: boom\n"), std::string::npos) << err;
  // Two throwing jobs must give exactly two newlines: one line each and nothing more.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST(BlockingPool, AThrowingJobDoesNotKillTheThread) {
  BlockingPool pool(1, 10s);
  expect_survives_throwing_jobs(pool, "blocking-pool");
}

TEST(TaskPool, AThrowingJobDoesNotKillTheWorker) {
  TaskPool pool(1);
  expect_survives_throwing_jobs(pool, "task-pool");
}

TEST(TaskPool, RunsWorkOffTheCallersThreadOnFixedWorkers) {
  TaskPool& pool = task_pool();
  // hardware_concurrency may return 0 when the number is not known, hence the floor of 1.
  EXPECT_EQ(pool.worker_count(), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(&pool, &task_pool());

  auto [tx, rx] = oneshot<std::thread::id>();
  pool.spawn([tx = std::move(tx)]() mutable { tx.send(std::this_thread::get_id()); });
  auto worker = rx.recv_until(std::chrono::steady_clock::now() + kBound);
  ASSERT_TRUE(worker.has_value());
  EXPECT_NE(*worker, std::this_thread::get_id());
  EXPECT_EQ(pool.thread_count(), pool.worker_count());
}

TEST(TaskPool, StartsNoThreadBeforeItsFirstJob) {
  TaskPool pool(3);
  EXPECT_EQ(pool.thread_count(), 0u);
  auto done = std::make_shared<Tally>();
  pool.spawn([=] { done->add(); });
  EXPECT_TRUE(done->reaches(1));
  // One job starts all three workers, whereas the blocking pool above had three threads only after
  // three held jobs.
  EXPECT_EQ(pool.thread_count(), 3u);
}

TEST(BlockingThreadsSetting, PositiveIntegersOnlyElseTheDefault) {
  struct Case {
    std::optional<std::string_view> value;
    std::size_t cap;
  };
  // Only plain digits that form a positive number in range are taken, so "007" gives 7. A sign, a
  // space, a fraction or an exponent makes the whole value fall back to 512, even where a prefix
  // such as the 4 in "4x" would parse. The last row does not fit in 64 bits and falls back too,
  // rather than being clamped.
  const Case cases[] = {
      {std::nullopt, 512}, {"", 512},          {"4", 4},
      {"007", 7},          {"100000", 100000}, {"0", 512},
      {"-3", 512},         {"+3", 512},        {" 4", 512},
      {"4 ", 512},         {"4x", 512},        {"1.5", 512},
      {"2.0", 512},        {"1e3", 512},       {"99999999999999999999999", 512},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blocking_threads_from(c.value), c.cap) << (c.value ? *c.value : "(unset)");
  }
  EXPECT_EQ(kDefaultBlockingThreads, 512u);
  EXPECT_GE(blocking_pool().cap(), 1u);
  EXPECT_EQ(&blocking_pool(), &blocking_pool());
}

}  // namespace
}  // namespace zendrik
