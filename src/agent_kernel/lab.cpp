/*
 * Reports on, and at exit stops, the one child a lab state may hold. Both paths reach the child
 * through the state's guarded Supervisor, so they do not touch it at the same time. status drops a
 * child that has ended, and lab_exit_step finds the state that register_states put in the registry
 * and shuts it down.
 */
#include "agent_kernel/lab.h"

#include <unistd.h>

#include <thread>

#include <boost/json/object.hpp>

#include "lib/app_context.h"
#include "lib/state_registry.h"
#include "platform/signals.h"

namespace zendrik::agent_kernel_lab {

namespace json = boost::json;

void LabChild::shutdown(std::chrono::milliseconds grace) {
  if (auto& input = process.stdin_pipe(); input.get() >= 0) {
    // A child that has closed its input makes this write fail; it must not
    // end this process with SIGPIPE.
    platform::ignore_sigpipe();
    static constexpr std::string_view kLine = "shutdown\n";
    (void)::write(input.get(), kLine.data(), kLine.size());
    // Closing the pipe also gives end of file to a child that does not act on the line.
    input.reset();
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (true) {
    // Checked before the deadline, so even a zero grace looks once before killing.
    if (process.reaped() || process.try_wait()) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kStopPoll);
  }
  platform::terminate(process);
}

[[nodiscard]] std::expected<json::value, std::string> status(AgentKernelLabState& state) {
  auto running = state.supervisor.with([](Supervisor& supervisor) {
    if (!supervisor.child) return false;
    // A child whose state cannot be read counts as running.
    const auto ended = supervisor.child->process.try_wait();
    if (ended && !ended->wait_error) {
      supervisor.child.reset();
      return false;
    }
    return true;
  });
  if (!running) return std::unexpected(std::string(kStateUnavailable));
  json::object answer;
  answer["enabled"] = false;
  answer["reason"] = kDisabledReason;
  answer["running"] = *running;
  return answer;
}

void shutdown(AgentKernelLabState& state) {
  (void)state.supervisor.with([](Supervisor& supervisor) {
    supervisor.stopped = true;
    if (auto child = std::move(supervisor.child)) {
      // Moving out of an optional leaves it engaged; without the reset a later status would query
      // a moved-from child.
      supervisor.child.reset();
      child->shutdown();
    }
  });
}

void register_states(StateRegistry& states) {
  states.manage(std::make_shared<AgentKernelLabState>());
}

void lab_exit_step(AppHandle& app) {
  if (auto state = app.states().get<AgentKernelLabState>()) shutdown(*state);
}

}  // namespace zendrik::agent_kernel_lab
