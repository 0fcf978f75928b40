/*
 * Keeps at most one engine process behind a lock and routes kernel payloads to it. forward
 * resolves the runtime, forward_with starts the monitor thread once, and connect launches an
 * engine if needed and hands back a connection on which the request runs after the lock is
 * released. The monitor thread shares the same Supervisor and replaces a dead engine between
 * requests. Shutdown sets a flag under that lock, which makes later connects fail and the next
 * tick end the thread.
 */
#include "agent_kernel/supervisor.h"

#include <optional>
#include <thread>

#include <boost/json/object.hpp>

#include "platform/folders.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Steady time paces the relaunches, as it ignores changes of the clock; wall time is what shows
// that the computer slept.
class SystemClock final : public MonitorClock {
 public:
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point wall_now() override {
    return std::chrono::system_clock::now();
  }
  void sleep(std::chrono::steady_clock::duration how_long) override {
    std::this_thread::sleep_for(how_long);
  }
};

// Drops a held engine whose process has exited (its shutdown runs and
// releases the lock). A failed question keeps it.
void drop_if_exited(Supervisor& supervisor) {
  if (!supervisor.current) return;
  const auto exited = supervisor.current->exited();
  if (exited && *exited) supervisor.current.reset();
}

// The answer is dropped because a missed wake-up has nobody to report to; the next tick goes on
// either way.
void send_wake(const Connection& connection) {
  json::object payload;
  payload["command"] = "OwnerWake";
  (void)connection.request(payload);
}

}  // namespace

Launcher default_launcher() {
  return [](const EngineRuntime& runtime, const fs::path& folder, AppHandle* app) {
    return OwnedChild::launch_with_app(runtime.node, runtime.script, folder, app);
  };
}

std::shared_ptr<MonitorClock> system_monitor_clock() {
  return std::make_shared<SystemClock>();
}

[[nodiscard]] std::expected<Connection, std::string> connect(SupervisorLock& supervisor,
                                                             const EngineRuntime& runtime,
                                                             const fs::path& folder, AppHandle* app,
                                                             const Launcher& launch) {
  // The lock stays held through the launch, so of two simultaneous first requests the second waits
  // and then finds the engine of the first instead of launching another.
  auto guard = supervisor.lock();
  if (!guard) return std::unexpected(std::string("Kernel supervisor unavailable"));
  Supervisor& state = **guard;
  if (state.shutting_down) return std::unexpected(std::string("Kernel is shutting down"));
  // A dead engine has to go first, or its connection would be handed out below.
  drop_if_exited(state);
  if (!state.current) {
    auto launched = launch(runtime, folder, app);
    if (!launched) return std::unexpected(launched.error());
    state.current = std::move(*launched);
  }
  return state.current->connection();
}

Monitor::Monitor(std::weak_ptr<SupervisorLock> supervisor, MonitorSettings settings)
    : supervisor_(std::move(supervisor)), settings_(std::move(settings)) {
  if (!settings_.wake) settings_.wake = send_wake;
  // Launching is allowed from the first tick on, and the first gap is measured from construction.
  next_launch_ = settings_.clock->steady_now();
  last_wall_ = settings_.clock->wall_now();
}

bool Monitor::tick() {
  // The thread holds only a weak reference between ticks, so it does not keep the supervisor
  // alive.
  auto supervisor = supervisor_.lock();
  if (!supervisor) return false;
  std::optional<Connection> wake;
  std::chrono::system_clock::time_point wall;
  {
    auto guard = supervisor->lock();
    if (!guard) return false;
    Supervisor& state = **guard;
    if (state.shutting_down) return false;
    wall = settings_.clock->wall_now();
    // A clock that went backwards counts as no jump; exactly 45 s neither.
    const bool woke = wall > last_wall_ && wall - last_wall_ > kWakeGap;
    drop_if_exited(state);
    // Only a failed launch moves next_launch_. After a failure at second 100 the monitor tries
    // again from second 130, while a request through connect may launch at any time.
    if (!state.current && settings_.clock->steady_now() >= next_launch_) {
      auto launched = settings_.launch(settings_.runtime, settings_.folder, settings_.app);
      if (launched) {
        state.current = std::move(*launched);
      } else {
        next_launch_ = settings_.clock->steady_now() + kRelaunchPause;
      }
    }
    // The connection is copied out here because the wake request may block, and holding the lock
    // meanwhile would stall connect and shutdown.
    if (woke && state.current) wake = state.current->connection();
  }
  // Never sent under the supervisor lock.
  if (wake) settings_.wake(*wake);
  // This is the reading from the start of the tick, so time spent launching or waking counts
  // towards the next gap.
  last_wall_ = wall;
  return true;
}

void monitor(std::weak_ptr<SupervisorLock> supervisor, MonitorSettings settings) {
  // The clock is copied before settings is moved away, since the loop still sleeps on it after the
  // Monitor has taken the settings.
  auto clock = settings.clock;
  std::thread([supervisor = std::move(supervisor), settings = std::move(settings),
               clock]() mutable {
    Monitor ticker(std::move(supervisor), std::move(settings));
    do {
      clock->sleep(kMonitorTick);
    } while (ticker.tick());
  }).detach();
}

[[nodiscard]] std::expected<json::value, std::string> forward_with(
    AgentKernelState& state, AppHandle* app, const json::value& payload,
    const std::expected<EngineRuntime, std::string>& runtime, const fs::path& private_folder) {
  if (!runtime) return std::unexpected(runtime.error());
  const auto started = state.supervisor->with([&](Supervisor& supervisor) {
    // The flag is tested and set under the lock, so concurrent first requests start one thread
    // between them.
    if (supervisor.monitor_started) return;
    supervisor.monitor_started = true;
    MonitorSettings settings;
    settings.runtime = *runtime;
    settings.folder = private_folder;
    settings.app = app;
    monitor(state.supervisor, std::move(settings));
  });
  if (!started) return std::unexpected(std::string("Kernel supervisor unavailable"));
  auto connection = connect(*state.supervisor, *runtime, private_folder, app);
  if (!connection) return std::unexpected(connection.error());
  // The lock is free by now, so a slow answer does not hold up other requests or the monitor.
  return connection->request(payload);
}

[[nodiscard]] std::expected<json::value, std::string> forward(AgentKernelState& state,
                                                              AppHandle* app,
                                                              const json::value& payload) {
  auto runtime = assets();
  if (!runtime) return std::unexpected(runtime.error());
  return forward_with(state, app, payload, runtime, platform::app_data_dir() / kPrivateFolderName);
}

void shutdown(AgentKernelState& state) {
  // A poisoned supervisor is out of reach; the engine it holds is still shut
  // down when the state is destroyed (OwnedChild's destructor does it).
  (void)state.supervisor->with([](Supervisor& supervisor) {
    // Flag and engine change under one lock, so neither connect nor a tick can launch a
    // replacement after the engine was taken out.
    supervisor.shutting_down = true;
    if (auto engine = std::move(supervisor.current)) engine->shutdown();
  });
}

}  // namespace zendrik::agent_kernel
