// The refresh lock: the one lock (AuthState's refresh_lock) under which the
// stored Zendrik ID refresh credential changes. A session refresh and a
// sign-out hold it for their whole run (network requests included); a
// sign-in completion holds it only while it keeps the new refresh token.
// Waiters are served in the order they asked, so a sign-out queued behind a
// refresh runs right after it.
//
// It blocks the calling thread: take it only on the blocking pool, never on
// a task-pool worker or the main thread.
#pragma once

#include <mutex>

#include "lib/fifo_mutex.h"

namespace zendrik::auth {

// Holds the refresh lock from construction to destruction, so it is released
// on every path out of a scope, exceptions included.
using RefreshLockHold = std::lock_guard<FifoMutex>;

}  // namespace zendrik::auth
