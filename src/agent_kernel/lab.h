// The kernel lab: an experimental second engine child, kept apart from the
// supervised engine. This build never enables it: its request command
// answers "Kernel lab is disabled" after its gate and starts nothing, and
// its status says "enabled": false. The state, the status and the stop at
// exit are real so that a lab child, were one ever held, ends with the app.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lib/app_context.h"
#include "lib/guarded.h"
#include "platform/process.h"

namespace zendrik {
class StateRegistry;
class AppHandle;
}  // namespace zendrik

namespace zendrik::agent_kernel_lab {

inline constexpr std::string_view kDisabledText = "Kernel lab is disabled";
inline constexpr std::string_view kDisabledReason =
    "Requires a Unix debug build and ZENDRIK_AGENT_KERNEL_EXPERIMENTAL=1";
inline constexpr std::string_view kStateUnavailable = "Kernel lab state unavailable";
// How long a lab child gets to leave after its "shutdown" line, polled
// every 10 ms, before it is killed.
inline constexpr std::chrono::seconds kStopGrace{4};
inline constexpr std::chrono::milliseconds kStopPoll{10};

// One lab child: its process and, while open, the write end of its input.
struct LabChild {
  platform::Child process;

  // Writes "shutdown\n" to its open input and closes it (errors ignored),
  // waits up to `grace` for it to exit, then kills and reaps it.
  void shutdown(std::chrono::milliseconds grace = kStopGrace);
};

struct Supervisor {
  std::optional<LabChild> child;
  bool stopped = false;
};

// The lab's managed state.
struct AgentKernelLabState {
  static constexpr std::string_view kStateName = "AgentKernelLabState";
  Guarded<Supervisor> supervisor;
};

// {"enabled":false,"reason":…,"running":…}; a lab child found to have
// exited is dropped. "Kernel lab state unavailable" on a poisoned lock.
[[nodiscard]] std::expected<boost::json::value, std::string> status(AgentKernelLabState& state);

// The exit step: marks the lab stopped and stops its child, if any. Never
// fails; a poisoned lock does nothing.
void shutdown(AgentKernelLabState& state);

void register_states(StateRegistry& states);
// The second exit step, right after the engine's.
void lab_exit_step(AppHandle& app);

}  // namespace zendrik::agent_kernel_lab
