#include "runtime_manager/runtime_state.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace zendrik::runtime_manager {

std::optional<InstallBusyGuard> InstallBusyGuard::take() {
  bool expected = false;
  if (!RUNTIME_INSTALL_BUSY.compare_exchange_strong(expected, true)) return std::nullopt;
  return InstallBusyGuard();
}

InstallBusyGuard::~InstallBusyGuard() {
  if (held_) RUNTIME_INSTALL_BUSY.store(false);
}

std::string exit_status_text(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return fmt::format("exit status: {}", info.si_status);
  std::string text = fmt::format("signal: {}", info.si_status);
  if (const char* name = ::sigabbrev_np(info.si_status)) text += fmt::format(" (SIG{})", name);
  if (info.si_code == CLD_DUMPED) text += " (core dumped)";
  return text;
}

std::optional<pid_t> refresh_runtime_child_state(RuntimeState& state) {
  // Under the slot's lock: poll, and take the child out once it has ended.
  // The new error text (if any) is stored after that lock is released.
  std::optional<std::string> new_error;
  auto polled = state.child.with([&](std::optional<platform::Child>& slot) -> std::optional<pid_t> {
    if (!slot) return std::nullopt;
    siginfo_t info{};
    int rc;
    do {
      // WNOWAIT: look first, so the exact reason (core dump included) is
      // read before the child is reaped below.
      rc = ::waitid(P_PID, static_cast<id_t>(slot->pid()), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      new_error = std::strerror(errno);
    } else if (info.si_pid == 0) {
      return slot->pid();
    } else if (info.si_code == CLD_EXITED && info.si_status == 0) {
      new_error = std::string();
    } else {
      new_error = fmt::format("Runtime stopped: {}", exit_status_text(info));
    }
    // Reaps it (or notes that it is gone), so dropping the handle kills
    // nothing.
    slot->try_wait();
    slot.reset();
    return std::nullopt;
  });
  if (new_error) {
    (void)state.error.with([&](std::string& error) { error = std::move(*new_error); });
  }
  return polled ? *polled : std::nullopt;
}

}  // namespace zendrik::runtime_manager
