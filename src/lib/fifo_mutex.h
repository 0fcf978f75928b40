// A mutex that hands itself to waiters strictly in the order they arrived.
//
// std::mutex makes no promise of order, so a busy thread can take it again and
// again while another waits. Where the order of requests is visible (writes to
// one child process, one file), this one keeps it: each caller draws a ticket
// and is served when its number comes up. Meets the Lockable requirements, so
// std::lock_guard and std::unique_lock work with it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zendrik {

class FifoMutex {
 public:
  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  void lock();
  void unlock();
  // Takes the mutex only when it is free and nobody is queued for it.
  bool try_lock();

  // How many callers are queued behind the holder (for tests and diagnostics).
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;  // handed to the next caller of lock()
  std::uint64_t serving_ = 0;      // the ticket that holds (or may take) the mutex
};

}  // namespace zendrik
