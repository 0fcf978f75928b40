#include "auth/refresh_lock.h"

namespace zendrik::auth {

FifoMutex& auth_refresh_lock() {
  // Never destroyed: a refresh may still hold it while the process exits.
  static FifoMutex* const lock = new FifoMutex();
  return *lock;
}

}  // namespace zendrik::auth
