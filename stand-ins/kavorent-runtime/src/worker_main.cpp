// kavorent-worker-<variant>: the stand-in for the runtime's worker. It has no
// protocol of its own; it lives in its parent's process group, answers
// SIGTERM by exiting 0, and exits when its parent goes. With the mode
// "worker-ignore-term" it ignores SIGTERM and outlives its parent for up to
// kOrphanLimit, so a stop of the group must escalate to SIGKILL.
#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "log_lines.h"
#include "modes.h"
#include "processes.h"

#ifndef KAVORENT_STAND_IN_VARIANT
#error "KAVORENT_STAND_IN_VARIANT names the build's variant"
#endif

namespace zendrik::runtime_stand_in {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr auto kOrphanLimit = std::chrono::seconds(30);

// "--parent PID" as the runtime passes it, else the current parent.
pid_t parent_of(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--parent") {
    if (auto pid = parse_decimal(argv[2], INT32_MAX)) return static_cast<pid_t>(*pid);
  }
  return ::getppid();
}

int run(int argc, char** argv) {
  pid_t parent = parent_of(argc, argv);
  LogLines log;
  auto config = read_config(KAVORENT_STAND_IN_VARIANT);
  Modes modes = config ? read_modes(config->mode_file()) : Modes{};
  take_over_signals(modes.worker_ignore_term);
  if (!modes.worker_ignore_term) ::prctl(PR_SET_PDEATHSIG, SIGTERM);

  log.out(std::string("kavorent-worker (") + KAVORENT_STAND_IN_VARIANT + ") pid " +
          std::to_string(::getpid()) + " ready");
  std::optional<std::chrono::steady_clock::time_point> orphaned_at;
  while (true) {
    if (wait_for_signal(kPoll) != 0) return 0;
    if (::getppid() == parent) continue;
    if (!modes.worker_ignore_term) return 0;
    auto now = std::chrono::steady_clock::now();
    if (!orphaned_at) orphaned_at = now;
    if (now - *orphaned_at >= kOrphanLimit) return 0;
  }
}

}  // namespace
}  // namespace zendrik::runtime_stand_in

int main(int argc, char** argv) {
  return zendrik::runtime_stand_in::run(argc, argv);
}
