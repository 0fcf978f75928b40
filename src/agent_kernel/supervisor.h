// The engine's supervisor: one per process, in the kernel host's managed
// state. Requests launch an engine when none runs; a monitor thread replaces
// an engine that died, tells a live one when the wall clock jumped (the
// computer slept) and ends at exit, when the exit routine stops the engine.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "agent_kernel/assets.h"
#include "agent_kernel/connection.h"
#include "agent_kernel/native_services.h"
#include "agent_kernel/owned_child.h"
#include "lib/guarded.h"

namespace zendrik {
class AppHandle;
}

namespace zendrik::agent_kernel {

struct Supervisor {
  std::unique_ptr<OwnedChild> current;
  bool shutting_down = false;
  bool monitor_started = false;
};

using SupervisorLock = Guarded<Supervisor>;

// The kernel host's managed state.
struct AgentKernelState {
  static constexpr std::string_view kStateName = "AgentKernelState";
  std::shared_ptr<SupervisorLock> supervisor = std::make_shared<SupervisorLock>();
  // The services of each launch's executor; default_services when empty.
  ServicesFactory services;
};

// The monitor's rhythm, its gap that counts as a wake-up and its pause after
// a failed launch of its own.
inline constexpr std::chrono::seconds kMonitorTick{1};
inline constexpr std::chrono::seconds kWakeGap{45};
inline constexpr std::chrono::seconds kRelaunchPause{30};

using Launcher = std::function<std::expected<std::unique_ptr<OwnedChild>, std::string>(
    const EngineRuntime&, const std::filesystem::path& folder, AppHandle* app)>;

// OwnedChild::launch_with_app.
Launcher default_launcher();

// The engine of the supervisor, launching one when none runs (or the one
// held has exited), and a copy of its connection. Holds the lock across the
// launch; errors "Kernel supervisor unavailable", "Kernel is shutting down"
// or the launch's text.
[[nodiscard]] std::expected<Connection, std::string> connect(
    SupervisorLock& supervisor, const EngineRuntime& runtime, const std::filesystem::path& folder,
    AppHandle* app, const Launcher& launch = default_launcher());

// What the monitor reads time with and sleeps on; tests give their own.
class MonitorClock {
 public:
  virtual ~MonitorClock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  virtual void sleep(std::chrono::steady_clock::duration how_long) = 0;
};
std::shared_ptr<MonitorClock> system_monitor_clock();

struct MonitorSettings {
  EngineRuntime runtime;
  std::filesystem::path folder;
  AppHandle* app = nullptr;
  Launcher launch = default_launcher();
  std::shared_ptr<MonitorClock> clock = system_monitor_clock();
  // Sends OwnerWake; by default Connection::request with its outcome dropped.
  std::function<void(const Connection&)> wake;
};

// One monitor: tick() does the work of one second; the thread calls it after
// each sleep.
class Monitor {
 public:
  Monitor(std::weak_ptr<SupervisorLock> supervisor, MonitorSettings settings);
  // False once the monitor should end (supervisor gone, poisoned or shutting
  // down).
  bool tick();

 private:
  std::weak_ptr<SupervisorLock> supervisor_;
  MonitorSettings settings_;
  std::chrono::steady_clock::time_point next_launch_;
  std::chrono::system_clock::time_point last_wall_;
};

// Starts the monitor thread (sleep one second, tick, until it ends) and
// returns at once.
void monitor(std::weak_ptr<SupervisorLock> supervisor, MonitorSettings settings);

// Forwards one kernel payload: resolves the runtime and the private folder,
// starts the monitor on the first call, connects and sends the request.
// Blocks for up to a launch plus the request's 10 seconds. `runtime` and
// `data_folder` default to the installation's and the application data
// folder.
[[nodiscard]] std::expected<boost::json::value, std::string> forward(
    AgentKernelState& state, AppHandle* app, const boost::json::value& payload);
[[nodiscard]] std::expected<boost::json::value, std::string> forward_with(
    AgentKernelState& state, AppHandle* app, const boost::json::value& payload,
    const std::expected<EngineRuntime, std::string>& runtime,
    const std::filesystem::path& private_folder);

// The exit step: marks the supervisor as shutting down and stops the engine
// (up to 4 seconds) while holding its lock.
void shutdown(AgentKernelState& state);

}  // namespace zendrik::agent_kernel
