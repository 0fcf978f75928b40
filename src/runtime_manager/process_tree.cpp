#include "runtime_manager/process_tree.h"

#include <csignal>
#include <thread>

namespace zendrik::runtime_manager {

void stop_process_tree(platform::Child& child) {
  using Clock = std::chrono::steady_clock;
  // Child::stop_group is killpg on the group spawn made; it refuses once the
  // leader is reaped, and a group that is already empty (ESRCH) is no error.
  child.stop_group(SIGTERM);
  const auto deadline = Clock::now() + kTreeStopLimit;
  while (Clock::now() < deadline) {
    if (child.try_wait(platform::Reap::no)) {
      child.stop_group(SIGKILL);
      child.wait();
      return;
    }
    std::this_thread::sleep_for(kTreeStopPoll);
  }
  child.stop_group(SIGKILL);
  platform::terminate(child);
}

}  // namespace zendrik::runtime_manager
