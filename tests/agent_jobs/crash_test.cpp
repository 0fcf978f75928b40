// Records stay whole when their writer dies: a writer process is killed at
// 200 random moments, and after each kill the store opens with every record
// equal to one version that was written.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "agent_jobs/crash_versions.h"
#include "agent_jobs/jobs.h"
#include "lib/json.h"
#include "platform/process.h"
#include "support/test_time.h"
#include "test_paths.h"

namespace zendrik::agent_jobs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(JobStoreCrash, AKilledWriterLeavesEveryRecordAWholeVersion) {
  test::Store store;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> extra_us(0, 20'000);
  for (int round = 0; round < 200; ++round) {
    platform::Command command(ZENDRIK_JOB_STORE_TOOL);
    command.args({"crash-writer", store.folder.string()});
    auto writer = platform::spawn(command);
    ASSERT_TRUE(writer) << writer.error();
    // At least one write has landed, then a random moment.
    ASSERT_TRUE(zendrik::test::eventually(
        [&] { return fs::exists(store.jobs / (record_stem(test::kCrashJobs[0]) + ".json")); }));
    std::this_thread::sleep_for(std::chrono::microseconds(extra_us(random)));
    ASSERT_EQ(::kill(writer->pid(), SIGKILL), 0);  // the writer this test started
    ASSERT_EQ(writer->wait().signal, SIGKILL) << "round " << round;

    auto jobs = Jobs::open(store.folder);
    ASSERT_TRUE(jobs) << jobs.error() << " in round " << round;
    const auto table = (*jobs)->table().with([](Jobs::Table& t) { return t; }).value();
    ASSERT_GE(table.size(), 1u);
    for (const auto& [id, job] : table) {
      const auto value = job->record.with([](boost::json::object& r) { return r; }).value();
      const std::uint64_t n = value.at("n").to_number<std::uint64_t>();
      EXPECT_EQ(value, test::crash_version(id, n)) << "round " << round;
    }
  }
  for (const auto& [name, bytes] : store.files()) EXPECT_FALSE(name.ends_with(".bad")) << name;
}

}  // namespace
}  // namespace zendrik::agent_jobs
