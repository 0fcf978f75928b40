// The job registry of the engine's private folder as launches reach it
// through the composition root: opened and reconciled at the first launch
// only, shared by the launches that follow in this process, and a bad
// record never keeps the engine from starting.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include <boost/json/object.hpp>

#include "agent_jobs/job_stores.h"
#include "agent_jobs/jobs.h"
#include "agent_jobs/process_tree.h"
#include "agent_jobs/store_files.h"
#include "agent_jobs/store_fixture.h"
#include "agent_kernel/kernel_fixture.h"
#include "agent_kernel/register.h"
#include "agent_kernel/supervisor.h"
#include "app/executor_services.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/state_registry.h"
#include "platform/process.h"
#include "support/test_time.h"

namespace zendrik {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using agent_kernel::AgentKernelState;

// Holds one process's states and one kernel folder, so that several engine launches within a test
// meet the same job registry.
class JobRegistryLaunches : public ::testing::Test {
 protected:
  JobRegistryLaunches() {
    agent_jobs::register_states(states_);
    agent_kernel::register_states(states_, executor_services(states_.get<agent_jobs::JobStores>()));
    states_.freeze();
  }
  // The engine is shut down in the destructor body, while the states, the application handle and
  // the folder it uses still exist.
  ~JobRegistryLaunches() override { agent_kernel::shutdown(kernel()); }

  AgentKernelState& kernel() { return *states_.get<AgentKernelState>(); }

  // A request that only a running engine answers ("Kernel: not_found").
  std::string ask() {
    // The call launches an engine when none runs, and a failure to open the job registry comes
    // back as its error text.
    auto answer = agent_kernel::forward_with(kernel(), &app_,
                                             json::object{{"command", "Events"}, {"runId", "r"}},
                                             agent_kernel::test::runtime(), folder_.folder);
    return answer ? "answered" : answer.error();
  }

  pid_t engine_pid() const {
    std::ifstream in(folder_.folder / "standin-status.json");
    auto status = parse_json(std::string{std::istreambuf_iterator<char>(in), {}});
    if (!status || !status->is_object()) return 0;  // being rewritten
    const json::value* pid = status->as_object().if_contains("pid");
    return pid && pid->is_int64() ? static_cast<pid_t>(pid->get_int64()) : 0;
  }

  // Reads the bytes unchanged, so two equal reads mean that the record was not rewritten with
  // other content.
  std::string read(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  agent_kernel::test::KernelFolder folder_;
  StateRegistry states_;
  HeadlessApp app_{states_};
};

TEST_F(JobRegistryLaunches, ARelaunchedEngineSharesTheRegistryAndAFreshProcessReconciles) {
  // The first launch opens the registry while it is still empty. The record planted below comes
  // later, so only another opening could reconcile it.
  ASSERT_EQ(ask(), "Kernel: not_found");
  ASSERT_TRUE(fs::is_directory(folder_.folder / "jobs"));

  // A job that this process's registry would be running: its record names
  // a live process group.
  platform::Command sleep("sleep");
  // A group of its own keeps a kill aimed at the job's group away from the test process.
  sleep.arg("300").new_process_group();
  auto job = platform::spawn(sleep);
  ASSERT_TRUE(job) << job.error();
  json::object record = agent_jobs::test::record("relaunch-job", "running");
  // The identity is taken from the live process, so the record points at a job that really runs.
  record["identity"] = agent_job_process::identity(job->pid()).value();
  const fs::path path =
      folder_.folder / "jobs" / (agent_jobs::record_stem("relaunch-job") + ".json");
  ASSERT_TRUE(agent_jobs::persist(path, record));
  ASSERT_TRUE(agent_jobs::private_file(
      folder_.folder / "jobs" / (agent_jobs::record_stem("relaunch-job") + ".output"), true));
  // These bytes are the reference for the check after the relaunch.
  const std::string written = read(path);

  const pid_t first = engine_pid();
  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);  // the engine this test's supervisor launched
  ASSERT_TRUE(test::eventually([&] {
    const pid_t now = engine_pid();
    return now != 0 && now != first;
  }));
  EXPECT_EQ(ask(), "Kernel: not_found");
  // Unchanged bytes and a sleep that has not ended show together that the relaunch did not
  // reconcile the registry again.
  EXPECT_EQ(read(path), written);
  EXPECT_FALSE(job->try_wait());

  const std::string tool = ZENDRIK_JOB_STORE_TOOL;
  // The tool is a separate process with no registry open yet, so its opening of the same folder is
  // a first one and reconciles the record.
  auto opened = platform::output(platform::Command(tool).args({"open", folder_.folder.string()}));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->stdout_text, "opened\n");
  // The wait returns at once only if the opening killed the job; the sleep would otherwise end by
  // itself after 300 seconds, without a signal.
  EXPECT_EQ(job->wait().signal, SIGKILL);
  const json::value reconciled = parse_json(read(path)).value();
  EXPECT_EQ(reconciled.at("state"), "outcome_unknown");
  EXPECT_EQ(reconciled.at("remainingProcess"), true);
}

TEST_F(JobRegistryLaunches, AnEngineStartsBesideABadRecordAndAFailedOpenIsTriedAgain) {
  const fs::path jobs = folder_.folder / "jobs";
  fs::create_directories(folder_.dir.path() / "elsewhere");
  fs::create_directories(folder_.folder);
  fs::create_directory_symlink(folder_.dir.path() / "elsewhere", jobs);
  // A link in place of the jobs folder is refused even though it leads to a real directory, and
  // the launch fails with the store's error.
  EXPECT_EQ(ask(), "job_storage_unavailable");

  // This removes the link and not its target. The same process then asks again, so success below
  // means that the failed opening was not remembered.
  fs::remove(jobs);
  fs::create_directories(jobs);
  std::ofstream(jobs / "notes.json") << "{}";
  ::testing::internal::CaptureStderr();
  // The request runs between the start and end of the capture because the message about the bad
  // record is printed while the registry opens.
  const std::string answer = ask();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, "Kernel: not_found");
  EXPECT_NE(err.find("zendrik: job record notes.json moved aside: "), std::string::npos) << err;
  // The record is out of the way under its old name, so a later opening does not meet it there
  // again.
  EXPECT_FALSE(fs::exists(jobs / "notes.json"));
}

}  // namespace
}  // namespace zendrik
