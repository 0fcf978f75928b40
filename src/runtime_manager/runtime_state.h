// The runtime manager's managed state and its process-wide busy flag.
//
// RuntimeState has three members, each behind its own lock. Nobody holds two
// of them at once: take one, read or replace the member, release it, then
// take the next. A poisoned lock is answered with "poisoned lock: another
// task failed inside", except where an operation says it reads as empty
// (the status) or skips its step (the exit routine).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "lib/guarded.h"
#include "platform/process.h"

namespace zendrik::runtime_manager {

struct RuntimeState {
  static constexpr std::string_view kStateName = "RuntimeState";

  // The last error of a start, stop, block check or child check; empty
  // means none.
  Guarded<std::string> error;
  // Progress of an install ({"state", "detail"} or {"state", "error"});
  // none when no install runs.
  Guarded<std::optional<boost::json::value>> install;
  // The runtime this application started, while it has not been seen to
  // exit. Its output streams belong to the log-copy threads.
  Guarded<std::optional<platform::Child>> child;
};

// Set while a runtime-changing command runs (start, restart, stop, install,
// local-build sync, diagnose): taken with a compare-and-set from false,
// released with a plain store of false on every path.
inline std::atomic<bool> RUNTIME_INSTALL_BUSY{false};

// Holds RUNTIME_INSTALL_BUSY for one command and releases it when dropped,
// so that an error, an exception or a dropped task all release it.
class InstallBusyGuard {
 public:
  // The guard, or nothing when another command holds the flag.
  static std::optional<InstallBusyGuard> take();
  InstallBusyGuard(InstallBusyGuard&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  InstallBusyGuard& operator=(InstallBusyGuard&&) = delete;
  ~InstallBusyGuard();

 private:
  InstallBusyGuard() = default;
  bool held_ = true;
};

// How a child ended, as the error text shows it: "exit status: 1",
// "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
std::string exit_status_text(const siginfo_t& info);

// Notices, without waiting, that the own runtime child has exited. While it
// runs, gives its pid. Once it has exited the slot is emptied (the process is
// reaped, nothing is killed) and the error text becomes "" for exit code 0,
// else "Runtime stopped: <exit status>" (or the system's message when the
// poll itself fails); the answer is then none. A poisoned child slot reads as
// empty; a poisoned error text drops the new text.
std::optional<pid_t> refresh_runtime_child_state(RuntimeState& state);

}  // namespace zendrik::runtime_manager
