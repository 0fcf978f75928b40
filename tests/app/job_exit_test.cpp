// The jobs of an engine launch when the engine dies and when the
// application exits: the engine's stand-in starts them with raw JobStart
// frames, the supervisor relaunches it, and the exit routine's kernel step
// stops everything. Real sandboxes, as the unprivileged test user.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <boost/json/object.hpp>

#include "agent_jobs/job_stores.h"
#include "agent_jobs/jobs.h"
#include "agent_jobs/process_tree.h"
#include "agent_kernel/kernel_fixture.h"
#include "agent_kernel/register.h"
#include "agent_kernel/supervisor.h"
#include "agent_tools/permits.h"
#include "app/executor_services.h"
#include "app/exit_slots.h"
#include "lib/exit_routine.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/state_registry.h"
#include "support/test_time.h"
#include "support/unprivileged.h"

namespace zendrik {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// The probe payloads, the Events request and the late start below carry this one scope, so they
// speak for the same account.
const json::value kExitScope = json::object{{"accountId", "acct-1"}};

// One application process with its registry, application handle and kernel folder. The tests steer
// the engine through the control file in that folder and judge jobs by the record files there, not
// by the answers to JobStart. The app is declared after the states because it is built on them and
// has to be destroyed first.
struct Process {
  agent_kernel::test::KernelFolder kernel;
  fs::path project;
  StateRegistry states;
  HeadlessApp app{states};

  explicit Process(const fs::path& base) : project(base / "project") {
    fs::create_directories(project);
    // The job stores are registered first: the executor services for the kernel fetch them from
    // the registry two lines down. Freezing comes last, once the registrations are in.
    agent_jobs::register_states(states);
    agent_tools::register_states(states);
    agent_kernel::register_states(states, executor_services(states.get<agent_jobs::JobStores>()));
    states.freeze();
  }

  // The stand-in's next start sends one JobStart per id.
  void jobs_at_next_start(const std::vector<std::string>& ids) {
    // Native ids count up from 1 in the order of the job ids, so eight ids give requests 1 to 8.
    // Each job sleeps for 600 seconds, far longer than the test, so a job that ends was stopped
    // rather than finished by itself.
    json::array probes;
    int n = 0;
    for (const std::string& id : ids) {
      json::object payload{
          {"scope", kExitScope},
          {"runId", "run-1"},
          {"jobId", id},
          {"route", json::object{{"name", "project_job_start"}, {"permission", "allow"}}},
          {"args", json::object{{"root", project.string()}, {"command", "sleep 600"}}},
          {"automatic", true}};
      probes.push_back(
          json::object{{"nativeId", ++n}, {"method", "JobStart"}, {"payload", payload}});
    }
    kernel.control(to_json(json::object{{"nativeProbes", probes}}));
  }

  // Launches the engine if none is running and sends it an Events request for run "r", which no
  // one has started. The engine's own "Kernel: not_found" is therefore the sign of success here:
  // it proves that the request reached a live engine.
  std::string ask() {
    auto answer = agent_kernel::forward_with(
        *states.get<agent_kernel::AgentKernelState>(), &app,
        json::object{{"command", "Events"}, {"runId", "r"}, {"scope", kExitScope}},
        agent_kernel::test::runtime(), kernel.folder);
    return answer ? "answered" : answer.error();
  }

  // Gives 0 when the status file is missing, does not parse or holds no integer pid, so a poll
  // that meets a half-written file just tries again.
  pid_t engine_pid() const {
    std::ifstream in(kernel.folder / "standin-status.json");
    auto status = parse_json(std::string{std::istreambuf_iterator<char>(in), {}});
    if (!status || !status->is_object()) return 0;
    const json::value* pid = status->as_object().if_contains("pid");
    return pid && pid->is_int64() ? static_cast<pid_t>(pid->get_int64()) : 0;
  }

  // An absent or unreadable record comes back as an empty object, which callers take as "not in
  // that state yet".
  json::object on_disk(const std::string& id) const {
    std::ifstream in(kernel.folder / "jobs" / (agent_jobs::record_stem(id) + ".json"));
    auto parsed = parse_json(std::string{std::istreambuf_iterator<char>(in), {}});
    return parsed && parsed->is_object() ? parsed->as_object() : json::object{};
  }

  bool all_in(const std::vector<std::string>& ids, std::string_view state) const {
    return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
      // The record is read once per id, and the key is checked before at(), which would throw on
      // the empty object.
      const json::object record = on_disk(id);
      return record.contains("state") && record.at("state") == json::string(state);
    });
  }
};

std::vector<std::string> named(const std::string& prefix) {
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(prefix + std::to_string(i));
  return ids;
}

TEST(JobsAcrossLaunches, AnEngineDeathEndsItsJobsTheRelaunchStartsNewOnesAndExitEndsThose) {
  EXPECT_TRUE(test::run_unprivileged([](const test::UnprivilegedUser& user) {
    Process process(user.base);
    const auto first = named("first-");
    const auto second = named("second-");
    process.jobs_at_next_start(first);
    // This first request launches the engine, which then sends its eight JobStart probes. They run
    // apart from the answer, hence the wait on the next line.
    ASSERT_EQ(process.ask(), "Kernel: not_found");
    ASSERT_TRUE(test::eventually([&] { return process.all_in(first, "running"); }));

    // The relaunched engine asks for eight other jobs.
    process.jobs_at_next_start(second);
    const pid_t engine = process.engine_pid();
    // A pid of 0 must not reach kill(): it would signal the test's own process group.
    ASSERT_GT(engine, 0);
    ASSERT_EQ(::kill(engine, SIGKILL), 0);  // the engine this test's supervisor launched
    EXPECT_TRUE(test::eventually([&] { return process.all_in(first, "cancelled"); }));
    // The old status file may stay in place for a while, so only a nonzero pid that differs from
    // the killed one counts as the relaunched engine.
    ASSERT_TRUE(test::eventually([&] {
      const pid_t now = process.engine_pid();
      return now != 0 && now != engine;
    }));
    EXPECT_EQ(process.ask(), "Kernel: not_found");
    ASSERT_TRUE(test::eventually([&] { return process.all_in(second, "running"); }));

    // The exit routine with the kernel's slot as the composition root fills it.
    ExitRoutine routine;
    routine.set_step(ExitSlot::Kernel, kernel_and_jobs_exit_step);
    shutdown_spawned_processes(routine, process.app);
    // There is no waiting here, unlike the checks above: the records must already say "cancelled"
    // when the exit routine returns.
    EXPECT_TRUE(process.all_in(second, "cancelled"));
    for (const std::string& id : second) {
      const json::object record = process.on_disk(id);
      // The record alone could claim an end that did not happen, so the process identity stored in
      // it is checked against the system too.
      EXPECT_FALSE(agent_job_process::still_running(record.at("identity"))) << id;
    }
    // Nothing starts after the exit step.
    auto jobs = process.states.get<agent_jobs::JobStores>()->open(process.kernel.folder);
    // The late job goes straight to the store of the same folder, with no engine in between, so
    // the refusal is the store's own.
    ASSERT_TRUE(jobs);
    json::object late{
        {"scope", kExitScope},
        {"runId", "run-1"},
        {"jobId", "late"},
        {"route", json::object{{"name", "x"}, {"permission", "allow"}}},
        {"args", json::object{{"root", process.project.string()}, {"command", "true"}}},
        {"automatic", true}};
    EXPECT_EQ((*jobs)->start(&process.app, late).error(), "job_run_cancelled");
  }));
}

}  // namespace
}  // namespace zendrik
