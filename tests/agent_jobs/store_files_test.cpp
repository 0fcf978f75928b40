// The store's files: the private-file rule, whole-file record writes, the
// quota settings and their increase.
#include "agent_jobs/store_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "agent_jobs/jobs.h"
#include "agent_jobs/store_fixture.h"
#include "lib/json.h"

namespace zendrik::agent_jobs {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

mode_t mode_of(const fs::path& path) {
  // lstat reports on a link itself and not on its target. The mask drops the file type but keeps
  // the set-id and sticky bits, so a comparison with 0600 also fails when one of those is set.
  struct stat meta {};
  EXPECT_EQ(::lstat(path.c_str(), &meta), 0) << path;
  return meta.st_mode & 07777;
}

TEST(JobStoreFiles, PrivateFilesRefuseLinksSharedFilesAndExistingNames) {
  test::Store store;
  const fs::path plain = store.raw("plain", "x");
  // The plain file is accepted first, so the refusals below come from the one thing each case
  // changes.
  ASSERT_TRUE(private_file(plain, false));

  fs::create_symlink(plain, store.jobs / "link");
  // The second name lies outside the jobs folder, yet it raises the link count of "shared" to 2,
  // and that is what gets the file refused.
  fs::create_hard_link(store.raw("shared", "y"), store.dir.path() / "other-name");
  EXPECT_EQ(private_file(store.jobs / "link", false).error(), kStorageUnavailable);
  EXPECT_EQ(private_file(store.jobs / "shared", false).error(), kStorageUnavailable);
  EXPECT_EQ(private_file(store.jobs / "missing", false).error(), kStorageUnavailable);
  // With true the name must be new, so a file that was accepted above is refused here.
  EXPECT_EQ(private_file(plain, true).error(), kStorageUnavailable);

  // With an empty umask the 0600 checked below must come from private_file itself. The old mask
  // returns before the next assertion, so a failure cannot leak the empty one into other tests.
  const mode_t old_mask = ::umask(0);
  auto made = private_file(store.jobs / "new", true);
  ::umask(old_mask);
  ASSERT_TRUE(made);
  EXPECT_EQ(mode_of(store.jobs / "new"), 0600);
}

TEST(JobStoreFiles, PersistWritesSortedCompactJsonAndRefusesTooLargeRecordsUntouched) {
  test::Store store;
  const fs::path path = store.jobs / "a.json";
  // Keys are out of order in the outer and in the nested object; both get sorted, while the array
  // keeps its order.
  ASSERT_TRUE(persist(path, parse_json(R"({"b": [1, {"z": 1, "a": 2}], "a": "x"})").value()));
  EXPECT_EQ(store.read("a.json"), R"({"a":"x","b":[1,{"a":2,"z":1}]})");
  EXPECT_EQ(mode_of(path), 0600);

  // {"v":"…"} is 8 bytes around the text.
  const json::value largest = json::object{{"v", std::string(kRecordLimit - 8, 'x')}};
  // Checks the arithmetic the test rests on: kRecordLimit - 8 characters plus 8 bytes around them
  // is exactly the limit, and the next value is one byte over it.
  ASSERT_EQ(to_sorted_json(largest).size(), kRecordLimit);
  const json::value too_large = json::object{{"v", std::string(kRecordLimit - 7, 'x')}};
  EXPECT_EQ(persist(path, too_large).error(), kStorageLimit);
  // The earlier record is still whole, so the size is judged before the target is touched.
  EXPECT_EQ(store.read("a.json"), R"({"a":"x","b":[1,{"a":2,"z":1}]})");
  ASSERT_TRUE(persist(path, largest));
  EXPECT_EQ(store.read("a.json").size(), kRecordLimit);

  // A target that cannot be replaced leaves no temporary file behind.
  fs::create_directories(store.jobs / "b.json" / "inside");
  // A directory with an entry in it holds the target's name, so a file cannot take its place.
  EXPECT_EQ(persist(store.jobs / "b.json", largest).error(), kStorageUnavailable);
  // The two entries are a.json and the directory b.json; a leftover temporary file would be a
  // third.
  EXPECT_EQ(store.files().size(), 2u);
}

TEST(JobStoreFiles, QuotaSettingsMustHoldIntegersInRange) {
  struct Case {
    const char* text;
    std::uint32_t quota;  // 0: refused
  };
  // Both bounds belong to the range: 256 and 4096 pass, 255 and 4097 do not. The values 512.0 and
  // 1.0 are refused although they equal valid integers, because they parse as floating-point
  // numbers.
  for (const Case& c :
       {Case{R"({"records":512,"version":1})", 512}, Case{R"({"records":256,"version":1})", 256},
        Case{R"({"records":4096,"version":1})", 4096}, Case{R"({"records":4097,"version":1})", 0},
        Case{R"({"records":255,"version":1})", 0}, Case{R"({"records":512,"version":2})", 0},
        Case{R"({"records":512.0,"version":1})", 0}, Case{R"({"records":512,"version":1.0})", 0},
        Case{R"({"records":"512","version":1})", 0}, Case{R"({"version":1})", 0}, Case{"[512]", 0},
        Case{"{", 0}}) {
    auto quota = parse_quota(c.text);
    if (c.quota) {
      EXPECT_EQ(quota.value_or(0), c.quota) << c.text;
    } else {
      // A quota accepted by mistake turns into an empty string here, so the case fails with its
      // text and error() is not called on a value.
      EXPECT_EQ(quota ? "" : quota.error(), kStorageUnavailable) << c.text;
    }
  }
}

TEST(JobStoreFiles, AFreshStoreIsAPrivateFolderWithTheDefaultQuota) {
  zendrik::test::TempDir dir;
  // Neither "data" nor the folder below it exists yet, so the open has to create the whole path.
  const fs::path folder = dir.path() / "data" / "agent-kernel-v1";
  auto jobs = Jobs::open(folder);
  ASSERT_TRUE(jobs) << jobs.error();
  EXPECT_EQ(mode_of(folder / "jobs"), 0700);
  EXPECT_TRUE(fs::is_empty(folder / "jobs"));
  EXPECT_EQ((*jobs)->quota().value(), 256u);
  EXPECT_EQ((*jobs)->active_count().value(), 0u);
}

TEST(JobStoreFiles, SettingsOnDiskSetTheQuotaAndBadOnesAreMovedAsideForTheDefault) {
  test::Store store;
  store.raw("job-quota.settings", R"({"records":512,"version":1})");
  EXPECT_EQ(Jobs::open(store.folder).value()->quota().value(), 512u);

  store.raw("job-quota.settings", R"({"records":512.0,"version":1})");
  ::testing::internal::CaptureStderr();
  auto jobs = Jobs::open(store.folder);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(jobs) << jobs.error();
  EXPECT_EQ((*jobs)->quota().value(), 256u);
  EXPECT_EQ(err,
            "zendrik: job record job-quota.settings moved aside: "
            "not a valid quota settings file\n");
  const auto files = store.files();
  // The new settings file and the one moved aside.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("job-quota.settings"), R"({"records":256,"version":1})");
  // The map is sorted by name and a longer name follows its own prefix, so the last entry is the
  // file moved aside. Its name is 19 characters, 16 more, and the 4 of ".bad".
  const auto& [aside, bytes] = *files.rbegin();
  EXPECT_TRUE(aside.starts_with("job-quota.settings.") && aside.ends_with(".bad") &&
              aside.size() == std::string("job-quota.settings.").size() + 16 + 4)
      << aside;
  // The rejected bytes are kept exactly, so they can still be inspected.
  EXPECT_EQ(bytes, R"({"records":512.0,"version":1})");
}

TEST(JobStoreFiles, TheQuotaDoublesUpToItsCapAndAFailedWriteKeepsIt) {
  test::Store store;
  auto jobs = Jobs::open(store.folder).value();
  // From 256 the quota doubles four times to 4096. The fifth call still succeeds and leaves it
  // there.
  for (std::uint32_t expected : {512u, 1024u, 2048u, 4096u, 4096u}) {
    EXPECT_EQ(jobs->increase_quota().value(), expected);
  }
  EXPECT_EQ(store.read("job-quota.settings"), R"({"records":4096,"version":1})");
  EXPECT_EQ(Jobs::open(store.folder).value()->quota().value(), 4096u);

  test::Store other;
  auto fresh = Jobs::open(other.folder).value();
  // Put in place after the open, so that the open finds no settings and the write of the increase
  // is what fails.
  fs::create_directories(other.jobs / "job-quota.settings" / "in-the-way");
  EXPECT_EQ(fresh->increase_quota().error(), kStorageUnavailable);
  // The quota in memory must not run ahead of the file: it changes only if the write succeeded.
  EXPECT_EQ(fresh->quota().value(), 256u);
  EXPECT_EQ(other.files().size(), 1u);  // no temporary file left
}

}  // namespace
}  // namespace zendrik::agent_jobs
