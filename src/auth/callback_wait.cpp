/*
 * Settles a race between threads: under one mutex the phase leaves Waiting at most once and then
 * stays put, so only the caller that moved it gets true. The eventfd carries no decision, just a
 * wake-up, and it stays readable because nothing here reads it.
 */
#include "auth/callback_wait.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace zendrik::auth {

CallbackWait::CallbackWait() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

CallbackWait::~CallbackWait() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool CallbackWait::claim_arrival() {
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::Waiting) return false;
  phase_ = Phase::Arrived;
  return true;
}

bool CallbackWait::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Waiting) return false;
    phase_ = Phase::Cancelled;
  }
  // Comes after the phase is set, so a thread woken by this finds Cancelled when it asks phase().
  wake();
  return true;
}

bool CallbackWait::stop() {
  bool decided_here = false;
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Waiting) {
      phase_ = Phase::Stopped;
      decided_here = true;
    }
  }
  wake();
  return decided_here;
}

CallbackWait::Phase CallbackWait::phase() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

void CallbackWait::wake() {
  const std::uint64_t one = 1;
  // A full counter is still readable, which is all the thread looks at.
  (void)!::write(wake_fd_, &one, sizeof one);
}

}  // namespace zendrik::auth
