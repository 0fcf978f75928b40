// The waiting phase of one loopback sign-in, shared by its flow, its
// callback thread and the cancel handles of AuthState.
//
// The sign-in waits until exactly one of three things happens first: the
// browser's request arrives (the thread claims it and answers), the user
// cancels, or the flow stops waiting (time-out or error). Whoever comes
// second finds the phase already decided. A stop or a cancel also wakes the
// thread through an eventfd, which it polls beside its sockets.
#pragma once

#include <mutex>

namespace zendrik::auth {

class CallbackWait {
 public:
  enum class Phase { Waiting, Arrived, Cancelled, Stopped };

  // Throws std::system_error when no eventfd can be made.
  CallbackWait();
  ~CallbackWait();
  CallbackWait(const CallbackWait&) = delete;
  CallbackWait& operator=(const CallbackWait&) = delete;

  // Waiting → Arrived: the thread got its request and answers it. False when
  // the wait was already cancelled or stopped: the thread then answers
  // nothing and sends nothing.
  bool claim_arrival();
  // Waiting → Cancelled, and wakes the thread. False when the callback had
  // already arrived or the wait had ended.
  bool cancel();
  // Waiting → Stopped; in any phase wakes the thread. False when the phase
  // was already decided otherwise (an arrival wins over a late stop).
  bool stop();

  Phase phase() const;
  // The descriptor that becomes readable once the thread should end.
  int wake_fd() const { return wake_fd_; }

 private:
  void wake();

  mutable std::mutex mutex_;
  Phase phase_ = Phase::Waiting;
  int wake_fd_ = -1;
};

}  // namespace zendrik::auth
