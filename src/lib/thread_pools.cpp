#include "lib/thread_pools.h"

#include "platform/env.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace zendrik {
namespace detail {

// What both pools share: a FIFO queue and threads that take from it. The
// threads hold the state through a shared_ptr, so a pool object may go away
// while its last jobs still run.
struct PoolState {
  PoolState(const char* name, std::size_t cap, std::optional<std::chrono::milliseconds> retire,
            bool start_all)
      : name(name), cap(cap), idle_retire(retire), start_all(start_all) {}

  const char* const name;  // thread name and stderr prefix (at most 15 bytes)
  const std::size_t cap;
  const std::optional<std::chrono::milliseconds> idle_retire;  // nothing: never retire
  const bool start_all;  // the first job starts every thread at once

  mutable std::mutex mutex;
  std::condition_variable work;
  std::deque<PoolJob> queue;
  std::size_t threads = 0;  // alive
  std::size_t idle = 0;     // waiting for a job
  bool closed = false;      // the pool object is gone: drain, then end
};

namespace {

void run_job(const char* pool, PoolJob& job) noexcept {
  if (!job) return;
  try {
    job();
  } catch (const std::exception& e) {
    std::string what = e.what();  // kept to one line, so logs stay one line per failure
    std::replace(what.begin(), what.end(), '\n', ' ');
    std::fprintf(stderr, "%s: a job failed: %s\n", pool, what.c_str());
  } catch (...) {
    std::fprintf(stderr, "%s: a job failed with an exception that is not std::exception\n", pool);
  }
}

void worker(std::shared_ptr<PoolState> s) {
  pthread_setname_np(pthread_self(), s->name);
  std::unique_lock lock(s->mutex);
  for (;;) {
    if (s->queue.empty()) {
      if (s->closed) break;
      const auto ready = [&] { return !s->queue.empty() || s->closed; };
      ++s->idle;
      bool woke = true;
      if (s->idle_retire) {
        woke = s->work.wait_for(lock, *s->idle_retire, ready);
      } else {
        s->work.wait(lock, ready);
      }
      --s->idle;
      if (!woke) break;  // idle for the whole retire time
      continue;
    }
    {
      PoolJob job = std::move(s->queue.front());
      s->queue.pop_front();
      lock.unlock();
      run_job(s->name, job);
    }  // the job's captures die here, outside the lock
    lock.lock();
  }
  --s->threads;
}

// Starts one thread for `s`; called with s->mutex held. The new thread waits
// for the mutex before it looks at the queue.
void start_thread(const std::shared_ptr<PoolState>& s) {
  ++s->threads;
  try {
    std::thread(worker, s).detach();
  } catch (...) {
    --s->threads;
    throw;
  }
}

// An idle thread is woken once the lock is released, so that it does not
// wake only to wait for the mutex the submitter still holds.
void submit(const std::shared_ptr<PoolState>& s, PoolJob job) {
  std::unique_lock lock(s->mutex);
  s->queue.push_back(std::move(job));
  // Jobs beyond the idle threads (each idle thread takes one) need new
  // threads, as long as the cap allows.
  std::size_t wanted = 0;
  if (s->start_all && s->threads == 0) {
    wanted = s->cap;
  } else if (s->queue.size() > s->idle && s->threads < s->cap) {
    wanted = 1;
  }
  const bool wake = s->idle > 0;
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      start_thread(s);
    } catch (const std::system_error& e) {
      if (s->threads == 0) {  // nobody would ever run it
        s->queue.pop_back();
        throw;
      }
      std::fprintf(stderr, "%s: cannot start a thread (%s); the job waits its turn\n", s->name,
                   e.what());
      break;
    }
  }
  lock.unlock();
  if (wake) s->work.notify_one();
}

void close_pool(PoolState& s) {
  std::lock_guard lock(s.mutex);
  s.closed = true;
  s.work.notify_all();
}

}  // namespace
}  // namespace detail

BlockingPool::BlockingPool(std::size_t cap, std::chrono::milliseconds idle_retire)
    : state_(std::make_shared<detail::PoolState>("blocking-pool", cap == 0 ? 1 : cap, idle_retire,
                                                 false)) {}

BlockingPool::~BlockingPool() {
  detail::close_pool(*state_);
}

void BlockingPool::spawn(PoolJob job) {
  detail::submit(state_, std::move(job));
}

std::size_t BlockingPool::cap() const {
  return state_->cap;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

std::size_t BlockingPool::idle_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle;
}

TaskPool::TaskPool(std::size_t workers)
    : state_(std::make_shared<detail::PoolState>("task-pool", workers == 0 ? 1 : workers,
                                                 std::nullopt, true)) {}

TaskPool::~TaskPool() {
  detail::close_pool(*state_);
}

void TaskPool::spawn(PoolJob job) {
  detail::submit(state_, std::move(job));
}

std::size_t TaskPool::worker_count() const {
  return state_->cap;
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

std::size_t blocking_threads_from(std::optional<std::string_view> value) {
  if (!value || value->empty()) return kDefaultBlockingThreads;
  for (char c : *value) {
    if (c < '0' || c > '9') return kDefaultBlockingThreads;
  }
  std::size_t cap = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), cap);
  if (error != std::errc{} || end != value->data() + value->size() || cap == 0) {
    return kDefaultBlockingThreads;
  }
  return cap;
}

BlockingPool& blocking_pool() {
  // Leaked on purpose: detached threads may still use it while the process
  // exits, and no static destructor should wait for them.
  static auto* pool = [] {
    const std::optional<std::string> setting = platform::env_value(kBlockingThreadsSetting);
    return new BlockingPool(blocking_threads_from(setting));
  }();
  return *pool;
}

TaskPool& task_pool() {
  static auto* pool = new TaskPool(std::thread::hardware_concurrency());
  return *pool;
}

}  // namespace zendrik
