// The supervisor with the stand-in engine: relaunch, the monitor's retries
// and wake-ups (on a test clock), exit.
#include "agent_kernel/supervisor.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "kernel_fixture.h"
#include "lib/json.h"
#include "support/test_time.h"

namespace zendrik::agent_kernel {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using test::KernelFolder;

// Drives forward_with, connect and Monitor against engines started as real child processes, from
// launch through loss and replacement to shutdown. An AgentKernelState holds the supervisor that
// requests and a monitor share, so a test can hand the same one to both. The first test waits in
// real time for the replacement; the last two call tick by hand on this clock, whose sleep moves
// steady and wall time together, while a test can shift wall time alone.
class TestClock final : public MonitorClock {
 public:
  std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::now();
  std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point steady_now() override { return steady; }
  std::chrono::system_clock::time_point wall_now() override { return wall; }
  void sleep(std::chrono::steady_clock::duration d) override {
    steady += d;
    wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
};

json::object command(const char* name) {
  return json::object{{"command", name}, {"runId", "r"}};
}

pid_t engine_pid(const KernelFolder& k) {
  return static_cast<pid_t>(k.status().at("pid").as_int64());
}

TEST(KernelSupervisor, AKilledEngineFailsItsWaiterAndIsReplacedByTheMonitor) {
  KernelFolder k;
  // The silent Snapshot keeps its waiter pending until the kill, and the recorded payloads are
  // what the test polls to learn that the request arrived.
  k.control(R"({"replies":{"Snapshot":{"silent":true}},"recordPayloads":true})");
  AgentKernelState state;
  const auto runtime = assets();
  // The engine's own error reply is the proof wanted here: the request made the full round trip,
  // so an engine is running and its pid can be read.
  EXPECT_EQ(forward_with(state, nullptr, command("Events"), runtime, k.folder).error(),
            "Kernel: not_found");
  const pid_t first = engine_pid(k);
  const std::string first_lease = k.lease();
  auto waiter = std::async(std::launch::async, [&] {
    return forward_with(state, nullptr, command("Snapshot"), runtime, k.folder);
  });
  // The engine has the request (and stays silent).
  ASSERT_TRUE(zendrik::test::eventually([&] {
    std::ifstream in(k.folder / "payloads.jsonl");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    return text.find(R"("command":"Snapshot")") != std::string::npos;
  }));
  // Killing before the request was seen could let the waiter reach the replacement engine instead,
  // which would stay silent as well and block get().
  ASSERT_EQ(::kill(first, SIGKILL), 0);  // the engine this test launched
  EXPECT_EQ(waiter.get().error(), "Kernel disconnected; saved state retained");
  // The monitor launches a new engine with a new nonce, without a request.
  EXPECT_TRUE(zendrik::test::eventually([&] {
    std::ifstream in(k.folder / "standin-status.json");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    auto status = parse_json(text);  // may be half written
    return status && status->as_object().at("pid").as_int64() != first &&
           status->as_object().at("lease").as_string() != first_lease;
  }));
  EXPECT_NE(k.lease(), first_lease);
  EXPECT_EQ(forward_with(state, nullptr, command("Events"), runtime, k.folder).error(),
            "Kernel: not_found");

  // Read before shutdown, so that the end of this very process can be checked afterwards.
  const pid_t second = engine_pid(k);
  shutdown(state);
  EXPECT_FALSE(test::process_exists(second));
  EXPECT_EQ(forward_with(state, nullptr, command("Events"), runtime, k.folder).error(),
            "Kernel is shutting down");
  // Covers the killed engine as well as the one shut down: both have to be reaped, not merely
  // ended.
  EXPECT_EQ(test::defunct_children(), 0);
}

TEST(KernelSupervisor, TwoRequestsWithoutAnEngineLaunchOnce) {
  KernelFolder k;
  SupervisorLock supervisor;
  std::atomic<int> launches{0};
  // Counts, then really launches, so both callers must end up with a working connection.
  const Launcher counting = [&](const EngineRuntime& rt, const fs::path& folder, AppHandle* app) {
    ++launches;
    return default_launcher()(rt, folder, app);
  };
  auto connect_once = [&] {
    return connect(supervisor, test::runtime(), k.folder, nullptr, counting);
  };
  // Either thread may come first; the later one has to use the connection the earlier one made
  // instead of launching again.
  auto a = std::async(std::launch::async, connect_once);
  auto b = std::async(std::launch::async, connect_once);
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b.get());
  EXPECT_EQ(launches.load(), 1);
  // Nothing throws under this lock in the test, so it is never poisoned.
  (void)supervisor.with([](Supervisor& s) { s.current.reset(); });
}

TEST(KernelSupervisor, ARemovedScriptFailsAtOnceAndTheMonitorRetriesEveryThirtySeconds) {
  KernelFolder k;
  const EngineRuntime installed = test::runtime();
  // A copy of the installation whose script is then removed.
  const fs::path app = k.dir.path() / "app";
  fs::create_directories(app / "agent-kernel");
  fs::copy_file(installed.node, app / "zendrik-agent-node");
  fs::copy_file(installed.script, app / "agent-kernel" / "service.mjs");
  // Shows that the copy is complete, so the failure below can come only from removing the script.
  ASSERT_TRUE(assets_for(app / "zendrik-desktop", app));
  fs::remove(app / "agent-kernel" / "service.mjs");

  AgentKernelState state;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(forward_with(state, nullptr, command("Events"),
                         assets_for(app / "zendrik-desktop", app), k.folder)
                .error(),
            "Kernel runtime is missing from this installation; reinstall the app");
  EXPECT_LT(std::chrono::steady_clock::now() - start, zendrik::test::scaled(3s))
      << "no launch was tried";

  auto clock = std::make_shared<TestClock>();
  std::vector<std::chrono::steady_clock::time_point> attempts;
  MonitorSettings settings;
  // The paths are set by hand because assets_for no longer succeeds without the script; the
  // monitor thus has something to try, and each try fails.
  settings.runtime = {app / "zendrik-agent-node", app / "agent-kernel" / "service.mjs"};
  settings.folder = k.folder;
  settings.clock = clock;
  settings.launch = [&](const EngineRuntime& rt, const fs::path& folder, AppHandle* a) {
    // Test time, not real time, so the distances compared below are exact.
    attempts.push_back(clock->steady);
    return default_launcher()(rt, folder, a);
  };
  Monitor monitor(state.supervisor, std::move(settings));
  // With a first attempt at t, the next are due at t+30 s and t+60 s. The ticks must reach the
  // third but stop short of a fourth at t+90 s.
  for (int tick = 0; tick < 65; ++tick) {
    clock->sleep(kMonitorTick);
    ASSERT_TRUE(monitor.tick());
  }
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_EQ(attempts[1] - attempts[0], 30s);
  EXPECT_EQ(attempts[2] - attempts[1], 30s);
  EXPECT_EQ(test::defunct_children(), 0);
  shutdown(state);
  EXPECT_FALSE(monitor.tick());
}

TEST(KernelSupervisor, OwnerWakeOnlyAfterAGapOfMoreThan45Seconds) {
  KernelFolder k;
  AgentKernelState state;
  auto clock = std::make_shared<TestClock>();
  int wakes = 0;
  MonitorSettings settings;
  settings.runtime = test::runtime();
  settings.folder = k.folder;
  settings.clock = clock;
  settings.wake = [&](const Connection& connection) {
    ++wakes;
    EXPECT_EQ(to_sorted_json(connection.request(json::object{{"command", "OwnerWake"}}).value()),
              R"({"woken":true})");
  };
  Monitor monitor(state.supervisor, std::move(settings));
  clock->sleep(kMonitorTick);
  ASSERT_TRUE(monitor.tick());  // launches the engine
  ASSERT_TRUE(state.supervisor->with([](Supervisor& s) { return s.current != nullptr; }).value());
  // Each jump moves wall time only and is followed by one tick. A gap of exactly 45 s does not
  // wake, 1 ms more does. After the step of -100 s, the steps of 1 s and 46 s still leave the
  // clock 53 s below its earlier peak, yet the last one wakes: the gap counts from the previous
  // tick, not from the latest time seen.
  const struct {
    std::chrono::system_clock::duration jump;
    int wakes_after;
  } steps[] = {
      {45s, 0}, {45s + 1ms, 1}, {-100s, 1},  // backwards: no jump
      {1s, 1},  {46s, 2},
  };
  for (const auto& step : steps) {
    clock->wall += step.jump;
    ASSERT_TRUE(monitor.tick());
    EXPECT_EQ(wakes, step.wakes_after);
  }
  shutdown(state);
  EXPECT_FALSE(monitor.tick());
}

}  // namespace
}  // namespace zendrik::agent_kernel
