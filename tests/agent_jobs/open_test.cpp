// Opening hand-written stores: bad records are moved aside while the good
// ones open untouched, whole-open failures change nothing, jobs left
// running are reconciled, and the status view.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "agent_jobs/jobs.h"
#include "agent_jobs/process_tree.h"
#include "agent_jobs/store_files.h"
#include "agent_jobs/store_fixture.h"
#include "lib/json.h"
#include "platform/process.h"

namespace zendrik::agent_jobs {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Copies the record while its lock is held, so a caller can compare keys without touching the job
// again. An id the table lacks fails the expectation and gives an empty object, and a caller's
// `at` then throws instead of reading through an empty job.
json::object record_of(Jobs& jobs, const std::string& id) {
  auto job = jobs.find(id).value();
  EXPECT_TRUE(job) << id;
  return job ? job->record.with([](json::object& r) { return r; }).value() : json::object{};
}

// Counts the table's entries inside `with`, the same locked access the jobs use for their records.
std::size_t table_size(Jobs& jobs) {
  return jobs.table().with([](Jobs::Table& t) { return t.size(); }).value();
}

// A store with two good records, and a fault the case adds.
struct Fault {
  // Shown through SCOPED_TRACE, so a failure inside the shared loop tells which fault caused it.
  const char* name;
  // Adds the bad entry; answers the name of the .json entry it made.
  std::function<std::string(const test::Store&)> add;
};

std::string stem(std::string_view id) {
  return record_stem(id);
}

// The cases are built once, on the first call. Each one starts from a store that already holds two
// good records and should break one rule, so the other files a record needs are put in place as
// well.
const std::vector<Fault>& faults() {
  static const std::vector<Fault> cases = {
      {"file name that is not its job id's hash",
       [](const test::Store& s) {
         // The output file is there under the same stem, so a missing output cannot be the reason
         // for the move. What is left is the mismatch: the file is named for "other" while the
         // record inside is for "bad".
         s.raw(stem("other") + ".output", "");
         s.raw(stem("other") + ".json", to_sorted_json(test::record("bad")));
         return stem("other") + ".json";
       }},
      {"record one byte over the limit",
       [](const test::Store& s) {
         json::object r = test::record("bad");
         r["pad"] = "";
         // The size is measured with an empty pad already in the record, so the key, quotes and
         // comma are counted. Each 'x' then adds exactly one byte, as it needs no escape, and base
         // + (kRecordLimit + 1 - base) comes to one byte over the limit.
         const std::size_t base = to_sorted_json(r).size();
         r["pad"] = std::string(kRecordLimit + 1 - base, 'x');
         s.put(r);
         return stem("bad") + ".json";
       }},
      {"hard-linked record",
       [](const test::Store& s) {
         // The record itself is valid. The second name is made outside the jobs folder, so the
         // listing gains no entry and the link count is all that differs.
         const fs::path path = s.put(test::record("bad"));
         fs::create_hard_link(path, s.dir.path() / "second-link");
         return stem("bad") + ".json";
       }},
      {"record that is a symbolic link",
       [](const test::Store& s) {
         // A plain output is written first, and the link's target holds a valid record, so the
         // link itself is the fault.
         s.raw(stem("bad") + ".output", "");
         const fs::path target = s.dir.write("elsewhere.json", to_sorted_json(test::record("bad")));
         fs::create_symlink(target, s.jobs / (stem("bad") + ".json"));
         return stem("bad") + ".json";
       }},
      {"hard-linked output",
       [](const test::Store& s) {
         s.put(test::record("bad"));
         fs::create_hard_link(s.jobs / (stem("bad") + ".output"), s.dir.path() / "out-link");
         return stem("bad") + ".json";
       }},
      {"output that is a symbolic link",
       [](const test::Store& s) {
         s.put(test::record("bad"));
         // `put` makes the output as a regular file, which has to go before a link can take its
         // name.
         fs::remove(s.jobs / (stem("bad") + ".output"));
         fs::create_symlink(s.dir.write("out", "x"), s.jobs / (stem("bad") + ".output"));
         return stem("bad") + ".json";
       }},
      {"missing output",
       [](const test::Store& s) {
         s.put(test::record("bad"));
         fs::remove(s.jobs / (stem("bad") + ".output"));
         return stem("bad") + ".json";
       }},
      {"record without a project path",
       [](const test::Store& s) {
         json::object r = test::record("bad");
         // The rest of the binding stays, so this checks the nested key and not a missing binding.
         r["binding"].as_object()["request"].as_object().erase("path");
         s.put(r);
         return stem("bad") + ".json";
       }},
      {"foreign JSON file",
       [](const test::Store& s) {
         // Even valid JSON is moved aside when it is no job record. Its stem is "notes" and not a
         // hash, and the pattern for the new name in the test below is built from that stem.
         s.raw("notes.json", "{}");
         return std::string("notes.json");
       }},
  };
  return cases;
}

TEST(JobStoreOpen, ABadRecordIsMovedAsideAndTheGoodOnesOpenUntouched) {
  for (const Fault& fault : faults()) {
    SCOPED_TRACE(fault.name);
    test::Store store;
    store.put(test::record("good-1"), "out one");
    store.put(test::record("good-2", "failed"), "out two");
    // Two snapshots are needed: this one holds the good files alone, and the one taken after the
    // fault was added holds the bytes the moved file must keep.
    const auto good_before = store.files();
    const std::string bad = fault.add(store);
    const std::string bad_stem = fs::path(bad).stem().string();
    const auto before = store.files();

    ::testing::internal::CaptureStderr();
    auto jobs = Jobs::open(store.folder);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(jobs) << jobs.error();
    EXPECT_EQ(table_size(**jobs), 2u);
    // The message has to name the entry, and the count of newlines proves that one bad entry gives
    // one line on stderr.
    EXPECT_TRUE(err.starts_with("zendrik: job record " + bad + " moved aside: ") &&
                std::count(err.begin(), err.end(), '\n') == 1)
        << err;

    const auto after = store.files();
    // The good files are compared byte for byte, so a rewrite with other bytes would fail too. A
    // good file that had vanished makes `at` throw.
    for (const auto& [name, bytes] : good_before) EXPECT_EQ(after.at(name), bytes) << name;
    EXPECT_FALSE(after.contains(bad));
    // Dots in the stem are escaped so that they match literally. The new name is the stem, a dot,
    // 16 lowercase hex digits and ".bad"; for the foreign file that is "notes." followed by the
    // digits and ".bad".
    const std::regex aside(std::regex_replace(bad_stem, std::regex("\\."), "\\.") +
                           "\\.[0-9a-f]{16}\\.bad");
    int moved = 0;
    for (const auto& [name, bytes] : after) {
      if (std::regex_match(name, aside)) {
        ++moved;
        EXPECT_EQ(bytes, before.at(bad)) << name;
      }
    }
    // Exactly one match: none would mean the entry was lost, and two that it was copied twice.
    EXPECT_EQ(moved, 1);

    // Moved-aside files are never read again.
    ::testing::internal::CaptureStderr();
    auto again = Jobs::open(store.folder);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(again);
    EXPECT_EQ(table_size(**again), 2u);
    // The second open must leave the folder as the first one left it, or each start would move or
    // rename something again.
    EXPECT_EQ(store.files(), after);
  }
}

TEST(JobStoreOpen, TheOutputOfAMovedRecordGoesAsideWithItWhenItIsPrivate) {
  test::Store store;
  json::object r = test::record("bad");
  // A null binding makes the record bad, while its output stays an ordinary file with one name and
  // can move along.
  r["binding"] = nullptr;
  store.put(r, "kept output");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Jobs::open(store.folder));
  (void)::testing::internal::GetCapturedStderr();
  const auto files = store.files();
  ASSERT_EQ(files.size(), 2u);
  // The listing is ordered by name, and a name sorts before a longer one that begins with it. So
  // the record comes first and its "-output" companion last, and both carry the same 16 digits,
  // which keeps the pair together.
  const std::string& json_aside = files.begin()->first;
  const std::string& output_aside = files.rbegin()->first;
  EXPECT_TRUE(std::regex_match(json_aside, std::regex(stem("bad") + "\\.[0-9a-f]{16}\\.bad")));
  EXPECT_EQ(output_aside, json_aside + "-output");
  EXPECT_EQ(files.rbegin()->second, "kept output");
}

TEST(JobStoreOpen, ARecordOfExactlyTheLimitOpensAndTemporaryFilesAreIgnored) {
  test::Store store;
  json::object r = test::record("largest");
  r["pad"] = "";
  // With the empty pad counted, filling up the difference gives a record of exactly kRecordLimit
  // bytes. Together with the case one byte over, this fixes the limit as inclusive.
  r["pad"] = std::string(kRecordLimit - to_sorted_json(r).size(), 'x');
  store.put(r);
  store.raw(stem("largest") + ".0123456789abcdef.tmp", "{torn");
  store.raw("job-quota.fedcba9876543210.tmp", "{");
  const auto before = store.files();
  auto jobs = Jobs::open(store.folder);
  ASSERT_TRUE(jobs) << jobs.error();
  EXPECT_EQ(record_of(**jobs, "largest"), r);
  // The temporary files hold broken JSON, yet they are neither moved nor deleted, and the large
  // record is not rewritten.
  EXPECT_EQ(store.files(), before);
}

TEST(JobStoreOpen, MoreRecordsThanTheQuotaOrALinkedStoreFailAndChangeNothing) {
  test::Store store;
  // 257 records are more than this store's quota allows. Each is valid by itself, so their number
  // alone must make the open fail.
  for (int i = 0; i < 257; ++i) store.put(test::record("job-" + std::to_string(i)));
  // A bad record among them is not moved aside either.
  store.raw("notes.json", "{}");
  auto before = store.files();
  EXPECT_EQ(Jobs::open(store.folder).error(), kStorageLimit);
  EXPECT_EQ(store.files(), before);

  test::Store linked;
  linked.put(test::record("kept"));
  const fs::path real = linked.dir.path() / "real-jobs";
  // The real folder is moved away and a link put in its place. The records can still be reached
  // through it, so the open must fail because of the link and not for want of files.
  fs::rename(linked.jobs, real);
  fs::create_directory_symlink(real, linked.jobs);
  before = linked.files();
  EXPECT_EQ(Jobs::open(linked.folder).error(), kStorageUnavailable);
  EXPECT_EQ(linked.files(), before);
  EXPECT_TRUE(fs::is_symlink(linked.jobs));
}

class JobRecovery : public ::testing::Test {
 protected:
  // As a subreaper the test process inherits orphaned descendants, which would otherwise pass to
  // init, so it can collect them itself.
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  // The process leads a group of its own, so a signal sent to that group cannot reach the test. It
  // sleeps for 300 seconds, so an earlier end means that something killed it.
  static platform::Child sleeper() {
    platform::Command command("sleep");
    command.arg("300").new_process_group();
    auto child = platform::spawn(command);
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }

  // Builds the record of a job that was running when its program went away. The unknown key
  // "futureKey" is there to show that rewriting the record keeps keys this code does not know.
  static json::object running(const std::string& id, json::value identity) {
    json::object r = test::record(id, "running");
    r["identity"] = std::move(identity);
    r["futureKey"] = json::object{{"kept", true}};
    return r;
  }

  test::Store store;
};

TEST_F(JobRecovery, ALiveMatchingGroupIsEndedAndTheJobMarkedUnknown) {
  platform::Child job = sleeper();
  const json::object id = agent_job_process::identity(job.pid()).value();
  store.put(running("live", id));
  auto jobs = Jobs::open(store.folder);
  ASSERT_TRUE(jobs) << jobs.error();
  // The test is the parent and collects the process after the open has returned. SIGKILL proves
  // that recovery ended it.
  EXPECT_EQ(job.wait().signal, SIGKILL);

  json::object r = record_of(**jobs, "live");
  EXPECT_EQ(r.at("state"), "outcome_unknown");
  // True because a matching process was still alive when the store was opened. A reused or
  // vanished pid gives false.
  EXPECT_EQ(r.at("remainingProcess"), true);
  EXPECT_EQ(r.at("cleanupVerified"), true);
  EXPECT_EQ(r.at("children"), json::array{});
  // The bound tells milliseconds from seconds: a present-day time is above 1.7 million million in
  // milliseconds, but only about 1.7 thousand million in seconds.
  EXPECT_GT(r.at("recoveredAt").to_number<std::uint64_t>(), 1'700'000'000'000u);
  EXPECT_EQ(r.at("futureKey"), (json::object{{"kept", true}}));
  EXPECT_EQ(r.at("identity"), id);
  // The rewritten file is what the table holds.
  EXPECT_EQ(store.read(record_stem("live") + ".json"), to_sorted_json(r));
  EXPECT_EQ((*jobs)->active_count().value(), 0u);
}

TEST_F(JobRecovery, AProcessThatIsNotTheJobsAnyMoreIsLeftAlone) {
  platform::Child stranger = sleeper();
  json::object reused = agent_job_process::identity(stranger.pid()).value();
  // The pid and boot are those of a live process but the birth differs, which is how a record
  // looks once its pid has passed to another process.
  reused["birth"] = "1";
  platform::Child ended = sleeper();
  const json::object gone = agent_job_process::identity(ended.pid()).value();
  platform::terminate(ended);
  store.put(running("reused", reused));
  store.put(running("gone", gone));

  auto jobs = Jobs::open(store.folder);
  ASSERT_TRUE(jobs) << jobs.error();
  // An empty answer from `try_wait` means the stranger is still running, so a matching pid alone
  // did not get it killed.
  EXPECT_FALSE(stranger.try_wait());
  for (const char* name : {"reused", "gone"}) {
    const json::object r = record_of(**jobs, name);
    EXPECT_EQ(r.at("state"), "outcome_unknown") << name;
    EXPECT_EQ(r.at("remainingProcess"), false) << name;
    EXPECT_EQ(r.at("cleanupVerified"), true) << name;
    EXPECT_TRUE(r.contains("recoveredAt")) << name;
  }
  platform::terminate(stranger);
}

TEST(JobStatus, TheViewHidesTheBindingAndReadsOutputOnlyOnceEnded) {
  test::Store store;
  json::object ended = test::record("ended");
  // The record's count decides how much is read. The first five bytes are h, e, l, 0xFF and o, so
  // " and more" stays out, and the invalid byte is shown as U+FFFD, three bytes in UTF-8.
  ended["outputBytes"] = 5;
  store.put(ended, "hel\xffo and more");
  json::object capped = test::record("capped");
  // The recorded count is higher than the limit, so the answer's size shows that the read is
  // capped at kOutputLimit.
  capped["outputBytes"] = 300'000;
  store.put(capped, std::string(kOutputLimit, 'o'));
  json::object short_output = test::record("short");
  // Ten bytes are promised and four are there. The view answers an error and does not pass off the
  // short text as the whole output.
  short_output["outputBytes"] = 10;
  store.put(short_output, "four");
  auto jobs = Jobs::open(store.folder).value();

  const json::object view = status(*jobs->find("ended").value()).value();
  EXPECT_EQ(view.at("output"), "hel\xEF\xBF\xBDo");
  EXPECT_FALSE(view.contains("binding"));
  EXPECT_FALSE(view.contains("processScope"));
  EXPECT_EQ(view.at("jobId"), "ended");
  EXPECT_EQ(status(*jobs->find("capped").value()).value().at("output").as_string().size(),
            kOutputLimit);
  EXPECT_EQ(status(*jobs->find("short").value()).error(), kStorageUnavailable);

  // Jobs that still run (made here, as open never leaves one running).
  json::object server = test::record("server", "running");
  server["mode"] = "server";
  server["ready"] = true;
  server["outputBytes"] = 5;
  // The output path names no file, so a status that tried to read it would fail. A good answer
  // proves that the output of a running job is left alone.
  Job running(store.jobs / "x.json", store.jobs / "missing.output", "/project", server);
  const json::object live = status(running).value();
  EXPECT_FALSE(live.contains("output"));
  // The stored flag is true, yet the view answers false, so it does not simply copy the record's
  // key.
  EXPECT_EQ(live.at("ready"), false);
  EXPECT_FALSE(live.contains("binding"));
}

TEST(JobStatus, TheActiveCountSkipsPoisonedJobsAndAPoisonedJobAnswersUnavailable) {
  test::Store store;
  Jobs::Table table;
  for (const char* state : {"starting", "running", "running", "succeeded"}) {
    // The table's size before the insert numbers the jobs, so "job-1" is the first of the two
    // running ones.
    const std::string id = "job-" + std::to_string(table.size());
    table[id] =
        std::make_shared<Job>(store.jobs / "a", store.jobs / "b", "/p", test::record(id, state));
  }
  Jobs jobs(store.jobs, std::move(table), kDefaultQuota);
  EXPECT_EQ(jobs.active_count().value(), 3u);
  auto poisoned = jobs.find("job-1").value();
  // An exception that leaves `with` poisons the lock. Later access to this record fails, so the
  // active count drops from 3 to 2 while the other jobs still answer.
  EXPECT_THROW(
      (void)poisoned->record.with([](json::object&) -> int { throw std::runtime_error("x"); }),
      std::runtime_error);
  EXPECT_EQ(jobs.active_count().value(), 2u);
  EXPECT_EQ(status(*poisoned).error(), kJobUnavailable);
}

}  // namespace
}  // namespace zendrik::agent_jobs
