// The two thread pools every area shares.
//
// Blocking pool: for work that waits (command functions, child processes,
// network calls). It grows on demand, one thread per job, up to a cap; beyond
// the cap jobs queue in arrival order. Threads idle for a while retire.
//
// Task pool: for CPU work an area splits up. One worker per core. Never block
// long on it (no network, no child process, no waiting on another job): a
// blocked worker is a core lost to everyone.
//
// Neither pool starts a thread before its first job, so a process that never
// uses them has none. The process-wide pools are never destroyed: their
// threads are detached and nothing joins them at exit.
//
// A job that throws is reported on stderr in one line; the worker carries on.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zendrik {

// A job: a callable run once, with no arguments. It may own move-only things
// (a reply handle, a one-shot sender), which std::function cannot hold.
class PoolJob {
 public:
  PoolJob() = default;
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, PoolJob> &&
           std::is_invocable_v<std::remove_cvref_t<F>&>) PoolJob(F&& fn)
      : impl_(std::make_unique<Impl<std::remove_cvref_t<F>>>(std::forward<F>(fn))) {}

  explicit operator bool() const { return impl_ != nullptr; }
  void operator()() { impl_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    void run() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

namespace detail {
struct PoolState;
}

class BlockingPool {
 public:
  // At most `cap` threads (at least one); a thread idle for `idle_retire` ends.
  explicit BlockingPool(std::size_t cap,
                        std::chrono::milliseconds idle_retire = std::chrono::seconds(10));
  // Threads finish the queued jobs, then end on their own; nothing waits.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs the job at once on an idle thread or a new one; at the cap it queues.
  // Throws std::system_error only when no thread exists and none can start.
  void spawn(PoolJob job);

  std::size_t cap() const;
  std::size_t thread_count() const;  // threads alive, busy or idle
  std::size_t idle_count() const;

 private:
  std::shared_ptr<detail::PoolState> state_;
};

class TaskPool {
 public:
  // `workers` threads (at least one), started with the first job.
  explicit TaskPool(std::size_t workers);
  // Workers finish the queued jobs, then end on their own; nothing waits.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues the job; the workers take jobs in arrival order.
  void spawn(PoolJob job);

  std::size_t worker_count() const;  // the fixed size
  std::size_t thread_count() const;  // threads started so far

 private:
  std::shared_ptr<detail::PoolState> state_;
};

// The setting that caps the process-wide blocking pool, and its default.
inline constexpr std::string_view kBlockingThreadsSetting = "ZENDRIK_BLOCKING_THREADS";
inline constexpr std::size_t kDefaultBlockingThreads = 512;

// The cap a value of ZENDRIK_BLOCKING_THREADS names: a positive decimal
// integer as it stands; anything else (unset included) gives the default.
std::size_t blocking_threads_from(std::optional<std::string_view> value);

// The process-wide pools, made on first use and never destroyed. The blocking
// pool's cap is read from ZENDRIK_BLOCKING_THREADS then; the task pool has
// one worker per core.
BlockingPool& blocking_pool();
TaskPool& task_pool();

}  // namespace zendrik
