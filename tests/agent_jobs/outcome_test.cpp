// How real sandboxed jobs end: their exit, the output cap, the free-space
// watch, the injected disk faults, and a job that outlives the thread that
// started it.
#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "agent_jobs/job_fixture.h"
#include "agent_jobs/process_tree.h"
#include "agent_jobs/store_files.h"
#include "support/unprivileged.h"

namespace zendrik::agent_jobs::test {
namespace {

using zendrik::test::eventually;
using zendrik::test::run_unprivileged;
using zendrik::test::UnprivilegedUser;

TEST(JobOutcome, ExitCodesAndSignalDeathsDecideTheOutcome) {
  EXPECT_TRUE(run_unprivileged([](const UnprivilegedUser& user) {
    JobsFixture fixture(user.base);
    struct Case {
      const char* id;
      const char* command;
      const char* state;
      // A JSON value, so it can be compared directly with the key of the record on disk.
      json::value exit_code;
    };
    // For the last case SIGSEGV is 11 on Linux, and 128 + 11 gives 139. It is recorded as an
    // ordinary failed exit with that code.
    const Case cases[] = {
        {"ok", "echo done", "succeeded", 0},
        {"three", "exit 3", "failed", 3},
        // The sandbox reports a signal death as 128 + the signal.
        {"segv", "kill -SEGV $$", "failed", 139},
    };
    for (const Case& c : cases) {
      auto started = fixture.start(c.id, c.command);
      ASSERT_TRUE(started) << c.id << ": " << started.error();
      EXPECT_EQ(fixture.ended(c.id), c.state) << c.id;
      // The file is checked besides the state in memory, since a restart has nothing but the file
      // to go by.
      const json::object disk = fixture.on_disk(c.id);
      EXPECT_EQ(disk.at("state"), c.state) << c.id;
      EXPECT_EQ(disk.at("exit_code"), c.exit_code) << c.id;
      EXPECT_EQ(disk.at("timed_out"), false) << c.id;
      EXPECT_EQ(disk.at("cleanupVerified"), true) << c.id;
    }
    EXPECT_EQ(fixture.view("ok").at("output"), "done\n");

    // Opened again, as after a restart: ended jobs keep their outcome, a
    // signal death included (only jobs left running are reconciled).
    fixture.jobs.reset();
    auto reopened = Jobs::open(fixture.folder);
    ASSERT_TRUE(reopened) << reopened.error();
    // The fixture now asks the reopened registry, so the states below come from what was read back
    // and not from the old table.
    fixture.jobs = *reopened;
    for (const Case& c : cases) {
      EXPECT_EQ(fixture.state(c.id), c.state) << c.id << " after reopening";
      const json::object disk = fixture.on_disk(c.id);
      EXPECT_EQ(disk.at("state"), c.state) << c.id << " after reopening";
      EXPECT_EQ(disk.at("exit_code"), c.exit_code) << c.id << " after reopening";
    }
  }));
}

TEST(JobOutcome, AnEndThatCannotBeCollectedIsAnUnknownOutcomeNotAnExit) {
  EXPECT_TRUE(run_unprivileged([](const UnprivilegedUser& user) {
    // The body runs in a process of its own: with SIGCHLD ignored the system
    // collects every child as it ends, so the runner's poll fails (ECHILD).
    std::signal(SIGCHLD, SIG_IGN);
    JobsFixture fixture(user.base);
    // The command would exit with 3, but nobody can collect that code. The record must hold null
    // and neither 3 nor an invented code.
    ASSERT_TRUE(fixture.start("lost", "exit 3"));
    EXPECT_EQ(fixture.ended("lost"), "outcome_unknown");
    const json::object disk = fixture.on_disk("lost");
    EXPECT_EQ(disk.at("state"), "outcome_unknown");
    EXPECT_EQ(disk.at("exit_code"), nullptr);
  }));
}

TEST(JobOutcome, OutputStopsTheJobAtTheCapWhetherExactlyReachedOrPassed) {
  EXPECT_TRUE(run_unprivileged([](const UnprivilegedUser& user) {
    JobsFixture fixture(user.base);
    // 262144 bytes is 256 KiB, exactly the cap, and 1000000 goes past it. In both cases the sleep
    // keeps the command alive, so the job must be stopped by the cap and cannot end by itself
    // first.
    for (const char* bytes : {"262144", "1000000"}) {
      const std::string id = std::string("cap-") + bytes;
      ASSERT_TRUE(fixture.start(id, std::string("head -c ") + bytes + " /dev/zero; sleep 600"));
      EXPECT_EQ(fixture.ended(id), "output_limit") << bytes;
      const json::object disk = fixture.on_disk(id);
      // What lies over the cap is not counted: the second case also records 262144, not 1000000.
      EXPECT_EQ(disk.at("outputBytes"), 262144) << bytes;
      EXPECT_EQ(disk.at("exit_code"), nullptr) << bytes;
    }
  }));
}

TEST(JobOutcome, ActiveDeadlineShortensTheLimitAndZeroTimesOutAtOnce) {
  EXPECT_TRUE(run_unprivileged([](const UnprivilegedUser& user) {
    JobsFixture fixture(user.base);
    json::object request = start_request(fixture.project, "short", "sleep 600");
    // 1001 ms is just over one second and is rounded up to a timeout of 2 seconds. Rounding down
    // would cut the job off before its deadline.
    request["activeDeadlineMs"] = 1001;
    auto started = fixture.jobs->start(nullptr, request);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->at("timeoutSeconds"), 2);
    EXPECT_EQ(fixture.ended("short"), "timed_out");

    request = start_request(fixture.project, "zero", "sleep 600");
    // A deadline of zero is not refused and does not mean "no limit". The start succeeds, and the
    // job then ends as timed out with a recorded timeout of 0.
    request["activeDeadlineMs"] = 0;
    ASSERT_TRUE(fixture.jobs->start(nullptr, request));
    EXPECT_EQ(fixture.ended("zero"), "timed_out");
    const json::object disk = fixture.on_disk("zero");
    EXPECT_EQ(disk.at("timeoutSeconds"), 0);
    EXPECT_EQ(disk.at("timed_out"), true);
    EXPECT_EQ(disk.at("exit_code"), nullptr);
  }));
}

TEST(JobOutcome, FillingTheProjectFileSystemEndsTheJobWithAnUnknownOutcome) {
  EXPECT_TRUE(run_unprivileged(
      [](const UnprivilegedUser& user) {
        JobsFixture fixture(user.base / "small");
        // The write itself fits: 30,000,000 of the file system's 83,886,080 bytes leave about 54
        // million. The command goes on to its sleep, so it is the shrinking free space that ends
        // the job and not a failed write.
        ASSERT_TRUE(fixture.start("fill", "head -c 30000000 /dev/zero > fill; sleep 600"));
        EXPECT_EQ(fixture.ended("fill"), "outcome_unknown");
        EXPECT_EQ(fixture.on_disk("fill").at("state"), "outcome_unknown");
      },
      [](const UnprivilegedUser& user) {
        // This step needs the right to mount, which the body does not have. The folder must exist
        // before the mount, and the owner is set after it, because the new file system's root
        // hides the folder below and mode 0755 lets its owner alone write.
        const fs::path small = user.base / "small";
        fs::create_directories(small);
        ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=80m,mode=0755"), 0);
        ASSERT_EQ(::chown(small.c_str(), user.uid, user.gid), 0);
      }));
}

TEST(JobOutcome, InjectedDiskFaultsEndTheJobUnknownInMemoryAndOnDisk) {
  EXPECT_TRUE(run_unprivileged([](const UnprivilegedUser& user) {
    // The runner cannot open the output file.
    JobHooks no_output;
    // The hook stands in for opening the output file and fails each time. The start is still
    // answered with success, so the fault shows up in the job's final state and not in the reply.
    no_output.open_output = [](const fs::path&) -> std::expected<platform::UniqueFd, std::string> {
      return std::unexpected(std::string("job_storage_unavailable"));
    };
    JobsFixture first(user.base / "a", no_output);
    auto started = first.start("no-output", "sleep 600");
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(first.ended("no-output"), "outcome_unknown");
    EXPECT_EQ(first.on_disk("no-output").at("state"), "outcome_unknown");
    // An error from the count turns into 99, so it cannot pass for zero.
    EXPECT_EQ(first.jobs->active_count().value_or(99), 0u);

    // The "running" record cannot be written: the group is ended at once.
    JobHooks no_running;
    no_running.persist = [](const fs::path& path, const json::value& record) {
      // Only the write of the "running" state fails. Other records go to the real `persist`, so
      // the unknown outcome can still reach the disk, as checked below.
      if (record.is_object() && record.get_object().at("state") == "running")
        return std::expected<void, std::string>(
            std::unexpected(std::string("job_storage_unavailable")));
      return persist(path, record);
    };
    JobsFixture second(user.base / "b", no_running);
    auto refused = second.start("no-running", "sleep 600");
    ASSERT_FALSE(refused);
    // The error says that the effect is unknown and not that nothing happened, because the
    // command's process already existed when the write failed. The job therefore stays in the
    // table and can be asked about.
    EXPECT_EQ(refused.error(), "job_effect_unknown");
    EXPECT_EQ(second.state("no-running"), "outcome_unknown");
    EXPECT_EQ(second.on_disk("no-running").at("state"), "outcome_unknown");
    // No longer active: cancelling answers at once.
    auto cancelled = second.jobs->cancel(job_query("no-running"));
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(cancelled->at("state"), "outcome_unknown");
  }));
}

TEST(JobOutcome, AJobOutlivesTheThreadThatStartedItUntilCancelled) {
  EXPECT_TRUE(run_unprivileged([](const UnprivilegedUser& user) {
    JobsFixture fixture(user.base);
    // The starting thread ends before anything is checked, so a job tied to that thread's life
    // would be gone by then.
    std::thread starter(
        [&] { ASSERT_TRUE(fixture.start("ticker", "while :; do echo tick; sleep 0.05; done")); });
    starter.join();
    // The output keeps growing after the starting thread is gone.
    const auto bytes = [&] {
      const json::value& value = fixture.view("ticker")["outputBytes"];
      return value.is_number() ? value.to_number<std::uint64_t>() : 0;
    };
    const std::uint64_t after_join = bytes();
    // Each tick is five bytes, "tick" and a newline, so 50 more bytes are ten more ticks, at least
    // about half a second of further running.
    EXPECT_TRUE(eventually([&] { return bytes() >= after_join + 50; }));
    EXPECT_EQ(fixture.state("ticker"), "running");
    auto cancelled = fixture.jobs->cancel(job_query("ticker"));
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(cancelled->at("state"), "cancelled");
    // A cancelled job has no exit code of its own, and `timed_out` stays false, which tells it
    // apart from a job that met its deadline.
    EXPECT_EQ(cancelled->at("exit_code"), nullptr);
    EXPECT_EQ(cancelled->at("timed_out"), false);
  }));
}

}  // namespace
}  // namespace zendrik::agent_jobs::test
