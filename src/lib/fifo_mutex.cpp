#include "lib/fifo_mutex.h"

namespace zendrik {

void FifoMutex::lock() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

void FifoMutex::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // Every waiter checks its own ticket; only the next one proceeds.
  turn_.notify_all();
}

bool FifoMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (next_ticket_ != serving_) return false;
  ++next_ticket_;
  return true;
}

std::size_t FifoMutex::waiting() const {
  std::lock_guard lock(mutex_);
  const std::uint64_t outstanding = next_ticket_ - serving_;  // holder + queue
  return outstanding == 0 ? 0 : static_cast<std::size_t>(outstanding - 1);
}

}  // namespace zendrik
