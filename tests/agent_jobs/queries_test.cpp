// Reading jobs back: status, output pages, the run's list and quota, and
// the cancellation of one job and of a whole run.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "agent_jobs/job_fixture.h"
#include "agent_jobs/store_fixture.h"
#include "support/unprivileged.h"

namespace zendrik::agent_jobs::test {
namespace {

using zendrik::test::eventually;
using zendrik::test::run_unprivileged;
using zendrik::test::UnprivilegedUser;

TEST(JobOutput, PagesChainByteOffsetsWithinTheirLimits) {
  EXPECT_TRUE(run_unprivileged([](const UnprivilegedUser& user) {
    JobsFixture fixture(user.base);
    // 70,000 bytes: "é" (two bytes) first, then ASCII.
    ASSERT_TRUE(fixture.start("out", "printf '\\303\\251'; head -c 69998 /dev/zero | tr '\\0' x"));
    ASSERT_EQ(fixture.ended("out"), "succeeded");
    // The arguments go in under the job query's `args`, and each call is a fresh request, so no
    // position is kept between pages.
    auto page = [&](json::object args) { return fixture.jobs->output(job_query("out", args)); };

    struct Case {
      json::object args;
      // Both count bytes of the output file and not of the text in the answer, where a replaced
      // byte grows to three.
      std::uint64_t offset, next;
      bool more;
    };
    // Without a limit, or with one that is not a number, a page has 32768 bytes. Numbers are
    // brought into range: 0 becomes 1, 100000 becomes 65536, and an offset of -5 becomes 0. From
    // 65536 a full page would end at 131072, so it stops at the output's end, 70000, and `more` is
    // false.
    const Case cases[] = {
        {{}, 0, 32768, true},
        {{{"limit", 0}}, 0, 1, true},
        {{{"limit", 100000}}, 0, 65536, true},
        {{{"limit", "10"}}, 0, 32768, true},
        {{{"offset", -5}, {"limit", 2}}, 0, 2, true},
        {{{"offset", 65536}, {"limit", 65536}}, 65536, 70000, false},
        {{{"offset", 70000}}, 70000, 70000, false},
    };
    for (const Case& c : cases) {
      auto got = page(c.args);
      ASSERT_TRUE(got) << to_json(c.args) << ": " << got.error();
      EXPECT_EQ(got->at("offset"), c.offset) << to_json(c.args);
      EXPECT_EQ(got->at("nextOffset"), c.next) << to_json(c.args);
      EXPECT_EQ(got->at("hasMore"), c.more) << to_json(c.args);
      EXPECT_EQ(got->at("jobId"), "out");
    }
    EXPECT_EQ(page({{"offset", 70000}})->at("text"), "");
    // An offset equal to the length is a valid empty page, which lets a reader poll at the end.
    // One byte further is an error.
    EXPECT_EQ(page({{"offset", 70001}}).error(), "job_invalid_cursor");
    // A cut through "é" shows U+FFFD on both sides of it.
    EXPECT_EQ(page({{"limit", 1}})->at("text"), "\xEF\xBF\xBD");
    // The two bytes of "é" are C3 and A9. A limit of 1 takes the first alone, and this page takes
    // the second and one 'x', so each page shows its half as U+FFFD.
    EXPECT_EQ(page({{"offset", 1}, {"limit", 2}})->at("text"), "\xEF\xBF\xBDx");
    // Keys in their fixed order.
    EXPECT_EQ(to_json(*page({{"offset", 69999}})),
              R"({"hasMore":false,"jobId":"out","nextOffset":70000,"offset":69999,"text":"x"})");

    // Only args.job_id names the job of an output page.
    json::object top_level{{"scope", kScope}, {"runId", kRun}, {"jobId", "out"}};
    EXPECT_EQ(fixture.jobs->output(top_level).error(), "job_invalid_request");
    // The same request is accepted here, so `status` does take the job id from the top level.
    EXPECT_TRUE(fixture.jobs->status(top_level));
    json::object other_run = job_query("out");
    other_run["runId"] = "run-2";
    json::object other_scope = job_query("out");
    other_scope["scope"] = nullptr;
    // The job exists, but another run or a missing scope must not reach it, whether to read it or
    // to stop it.
    for (const auto& request : {other_run, other_scope}) {
      EXPECT_EQ(fixture.jobs->output(request).error(), "job_scope_mismatch");
      EXPECT_EQ(fixture.jobs->status(request).error(), "job_scope_mismatch");
      EXPECT_EQ(fixture.jobs->cancel(request).error(), "job_scope_mismatch");
    }
    EXPECT_EQ(fixture.jobs->status(job_query("nobody")).error(), "job_not_found");

    // An output file shorter than its record says.
    const fs::path output = fixture.folder / "jobs" / (record_stem("out") + ".output");
    ASSERT_EQ(::truncate(output.c_str(), 1000), 0);
    // The record still says 70000 bytes, so the range 900 to 1100 passes the cursor check. The
    // file ends at 1000, and the page fails instead of coming back short. The status fails as
    // well, since it needs the whole recorded output.
    EXPECT_EQ(page({{"offset", 900}, {"limit", 200}}).error(), "job_storage_unavailable");
    EXPECT_EQ(fixture.jobs->status(job_query("out")).error(), "job_storage_unavailable");
  }));
}

TEST(JobList, ListsTheRunsJobsAndCountsEveryRecordInTheQuota) {
  Store store;
  for (int i = 0; i < 3; ++i) store.put(record("mine-" + std::to_string(i)), "out");
  json::object foreign = record("foreign");
  // The account is the same and the run differs, so this record must be missing from the list and
  // still be counted in the quota.
  foreign["runId"] = "run-2";
  store.put(foreign, "out");
  store.raw("job-quota.settings", R"({"records":2048,"version":1})");
  auto jobs = Jobs::open(store.folder);
  ASSERT_TRUE(jobs) << jobs.error();
  auto listed = (*jobs)->list(json::object{{"accountId", "a"}}, "run-1");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->at("jobs").as_array().size(), 3u);
  for (const auto& view : listed->at("jobs").as_array()) {
    EXPECT_FALSE(view.as_object().contains("output"));
    EXPECT_FALSE(view.as_object().contains("binding"));
  }
  // Four records are counted, three of this run and one of the other. The limit of 2048 was read
  // from the settings file.
  EXPECT_EQ(to_json(listed->at("quota")), R"({"limit":2048,"maximum":4096,"records":4})");

  // Raising twice reaches the cap and stays there, answering the list.
  ASSERT_TRUE((*jobs)->increase_quota(json::object{{"accountId", "a"}}, "run-1"));
  auto at_cap = (*jobs)->increase_quota(json::object{{"accountId", "a"}}, "run-1");
  ASSERT_TRUE(at_cap) << at_cap.error();
  EXPECT_EQ(at_cap->at("quota").at("limit"), 4096);
  EXPECT_EQ(at_cap->at("jobs").as_array().size(), 3u);
  // The raised limit is also written to the settings file, where the next open can find it.
  EXPECT_EQ(store.read("job-quota.settings"), R"({"records":4096,"version":1})");
}

TEST(JobCancel, AnEndedJobAnswersAtOnceAndARunningOneEndsCancelled) {
  EXPECT_TRUE(run_unprivileged([](const UnprivilegedUser& user) {
    JobsFixture fixture(user.base);
    ASSERT_TRUE(fixture.start("done", "true"));
    ASSERT_EQ(fixture.ended("done"), "succeeded");
    const auto before = std::chrono::steady_clock::now();
    auto ended = fixture.jobs->cancel(job_query("done"));
    ASSERT_TRUE(ended) << ended.error();
    // Cancelling does not rewrite an outcome: the job stays "succeeded" and does not become
    // "cancelled".
    EXPECT_EQ(ended->at("state"), "succeeded");
    // Well short of the 3 s that a running job may be waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));

    ASSERT_TRUE(fixture.start("long", "sleep 600"));
    // The job id is given at the top level here. `cancel` accepts that form, while `output`
    // refuses it.
    json::object by_top_level{{"scope", kScope}, {"runId", kRun}, {"jobId", "long"}};
    auto cancelled = fixture.jobs->cancel(by_top_level);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(cancelled->at("state"), "cancelled");
    EXPECT_EQ(cancelled->at("exit_code"), nullptr);
    EXPECT_EQ(cancelled->at("timed_out"), false);
    EXPECT_EQ(fixture.on_disk("long").at("state"), "cancelled");
  }));
}

TEST(JobCancel, ARunsJobsAreAllAskedToStopEvenWhenOneOutlastsTheWait) {
  EXPECT_TRUE(run_unprivileged([](const UnprivilegedUser& user) {
    // The runner of "held" waits before its final record until released.
    std::mutex mutex;
    // The hook refers to these locals from the runner's thread. They are declared before the
    // fixture, so they are destroyed after it.
    std::condition_variable changed;
    bool released = false;
    JobHooks hooks;
    hooks.before_final = [&](Job& job) {
      // Other jobs pass straight through, so a single runner is held up.
      if (job.record_path.filename() != record_stem("held") + ".json") return;
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return released; });
    };
    JobsFixture fixture(user.base, hooks);
    ASSERT_TRUE(fixture.start("held", "sleep 600"));
    ASSERT_TRUE(fixture.start("other-1", "sleep 600"));
    ASSERT_TRUE(fixture.start("other-2", "sleep 600"));

    // "held" was started first, so a cancel that waited for each job before asking the next would
    // leave the others running. The error says that not all of them were seen to end, and the two
    // others must end all the same.
    auto run = fixture.jobs->cancel_run(kScope, kRun);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "job_cancel_unknown");
    EXPECT_EQ(fixture.ended("other-1"), "cancelled");
    EXPECT_EQ(fixture.ended("other-2"), "cancelled");
    // Its final record is not written yet, so the job still counts as running although it was
    // asked to stop.
    EXPECT_EQ(fixture.state("held"), "running");
    {
      // The flag is changed under the mutex, so the runner cannot miss it between testing it and
      // going to sleep.
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    EXPECT_EQ(fixture.ended("held"), "cancelled");
    // The cancelled run stays closed: a new job is refused although the earlier ones have all
    // ended.
    EXPECT_EQ(fixture.start("later", "true").error(), "job_run_cancelled");
  }));
}

TEST(JobCancel, StoppingAllJobsLeavesStartsOpenWhileShutdownClosesThem) {
  EXPECT_TRUE(run_unprivileged([](const UnprivilegedUser& user) {
    JobsFixture fixture(user.base);
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(fixture.start(id, "sleep 600"));
    fixture.jobs->stop_all();
    // The files are read without waiting first, so the final records must be on disk by the time
    // `stop_all` returns.
    for (const char* id : {"a", "b", "c"}) EXPECT_EQ(fixture.on_disk(id).at("state"), "cancelled");
    auto again = fixture.start("d", "sleep 600");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->at("state"), "running");
    fixture.jobs->shutdown();
    EXPECT_EQ(fixture.on_disk("d").at("state"), "cancelled");
    // "d" could start after `stop_all`, while "e" is refused after `shutdown`, with the same error
    // a cancelled run gives.
    EXPECT_EQ(fixture.start("e", "true").error(), "job_run_cancelled");
  }));
}

}  // namespace
}  // namespace zendrik::agent_jobs::test
