// The doctor's report folders and state on temporary folders: owner-only
// files, capped reads, the report contract, pruning by age and marker, and
// the last remembered report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "lib/json.h"
#include "runtime_manager/diagnostics_state.h"
#include "runtime_manager/doctor_reports.h"
#include "support/temp_dir.h"

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(DoctorReports, PrivateFoldersAndFilesAreOwnerOnly) {
  test::TempDir root;
  const fs::path folder = root.path() / "a/b/report";
  ASSERT_TRUE(private_dir(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(private_dir(folder));  // an existing folder is made private again
  EXPECT_EQ(mode_of(folder), 0700u);
  root.write("blocker", "");
  EXPECT_FALSE(private_dir(root.path() / "blocker/x"));

  const mode_t old_mask = ::umask(022);
  auto file = private_file(folder / "stdout.json");
  ::umask(old_mask);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(mode_of(folder / "stdout.json"), 0600u);
  // Anything at the name fails the exclusive create: a file, or a link to a
  // file that does not exist yet.
  EXPECT_FALSE(private_file(folder / "stdout.json"));
  fs::create_symlink(root.path() / "target", folder / "link");
  auto linked = private_file(folder / "link");
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().ends_with("(os error 17)")) << linked.error();
  EXPECT_FALSE(fs::exists(root.path() / "target"));
}

TEST(DoctorReports, BoundedReadsTakeTheLimitAndNoMore) {
  test::TempDir root;
  EXPECT_EQ(read_bounded(root.write("ten", "0123456789"), 10).value(), "0123456789");
  EXPECT_EQ(read_bounded(root.write("eleven", "0123456789A"), 10).error(), kReportTooLarge);
  EXPECT_EQ(read_bounded(root.write("empty", ""), 10).value(), "");
  auto missing = read_bounded(root.path() / "missing", 10);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();
}

TEST(DoctorReports, ReportIdsAreFreshLowerCaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = new_report_id();
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 32u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(DoctorReports, ReportContract) {
  const std::string pass = R"({"name":"host_start","status":"pass"})";
  const std::string fail = R"({"name":"host_start","status":"fail","code":"host_exited"})";
  struct Row {
    std::string report;
    bool exited;
    int code;
    std::string expected;  // "" for valid
  } rows[] = {
      {R"({"schema_version":1,"checks":[)" + pass + "]}", true, 0, ""},
      {R"({"schema_version":1,"checks":[)" + fail + "," + pass + "],\"x\":{}}", true, 1, ""},
      {R"({"schema_version":1,"checks":[{"name":"a","status":"skipped"}]})", true, 0, ""},
      {R"({"schema_version":1,"checks":[{"name":"a","status":"warning"}],"startup_logs":{}})", true,
       0, ""},
      {"[]", true, 0, std::string(kReportInvalid)},
      {R"({"schema_version":1})", true, 0, std::string(kReportInvalid)},
      {R"({"schema_version":1,"checks":{}})", true, 0, std::string(kReportInvalid)},
      {R"({"schema_version":2,"checks":[)" + pass + "]}", true, 0,
       std::string(kReportIncompatible)},
      {R"({"schema_version":1.0,"checks":[)" + pass + "]}", true, 0,
       std::string(kReportIncompatible)},
      {R"({"schema_version":"1","checks":[)" + pass + "]}", true, 0,
       std::string(kReportIncompatible)},
      {R"({"checks":[)" + pass + "]}", true, 0, std::string(kReportIncompatible)},
      {R"({"schema_version":1,"checks":[]})", true, 0, std::string(kReportIncompatible)},
      {R"({"schema_version":1,"checks":[{"name":"a","status":"Pass"}]})", true, 0,
       std::string(kReportIncompatible)},
      {R"({"schema_version":1,"checks":[{"status":"pass"}]})", true, 0,
       std::string(kReportIncompatible)},
      {R"({"schema_version":1,"checks":[{"name":1,"status":"pass"}]})", true, 0,
       std::string(kReportIncompatible)},
      {R"({"schema_version":1,"checks":["pass"]})", true, 0, std::string(kReportIncompatible)},
      {R"({"schema_version":1,"checks":[)" + pass + "]}", false, 0,
       std::string(kReportIncompatible)},
      {R"({"schema_version":1,"checks":[)" + fail + "]}", true, 2,
       std::string(kReportIncompatible)},
      {R"({"schema_version":1,"checks":[)" + pass + R"(,{"name":"b","status":"warning"}]})", true,
       1, std::string(kReportMismatch)},
      {R"({"schema_version":1,"checks":[)" + fail + "]}", true, 0, std::string(kReportMismatch)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.report + " exited " + std::to_string(row.exited) + " code " +
                 std::to_string(row.code));
    auto valid = validate_report(parse_json(row.report).value(), row.exited, row.code);
    EXPECT_EQ(valid ? "" : valid.error(), row.expected);
  }
}

void set_age(const fs::path& path, long long seconds_ago) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds_ago;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(DoctorReports, PruningTakesOnlyOldFoldersOfOurOwn) {
  test::TempDir cache;
  const fs::path root = cache.path() / "runtime-diagnostics";
  const std::string hex(32, 'a');
  const long long day = 86400;
  struct Row {
    std::string name;
    bool marker;          // holds .doctor-owned as a regular file
    bool marker_is_link;  // .doctor-owned is a link to a regular file
    long long age;        // seconds
    bool pruned;
  } rows[] = {
      {std::string(32, 'A'), true, false, 8 * day, true},
      {"0123456789abcdef0123456789ABCDEF", true, false, 7 * day + 60, true},
      {std::string(32, 'b'), true, false, 7 * day - 60, false},
      {std::string(32, 'c'), false, false, 8 * day, false},
      {std::string(31, 'd'), true, false, 8 * day, false},
      {std::string(33, 'e'), true, false, 8 * day, false},
      {std::string(31, 'f') + "g", true, false, 8 * day, false},
      {std::string(32, '1'), false, true, 8 * day, false},
      {std::string(32, '2'), true, false, -day, false},  // in the future
  };
  for (const Row& row : rows) {
    const fs::path folder = root / row.name;
    fs::create_directories(folder);
    cache.write(fs::relative(folder / "report.zip", cache.path()).native(), "zip");
    if (row.marker) cache.write(fs::relative(folder / ".doctor-owned", cache.path()).native(), "");
    if (row.marker_is_link) {
      cache.write("elsewhere", "");
      fs::create_symlink(cache.path() / "elsewhere", folder / ".doctor-owned");
    }
    set_age(folder, row.age);
  }
  // A link to an old report folder is not a folder of ours.
  cache.write("old/.doctor-owned", "");
  set_age(cache.path() / "old", 8 * day);
  fs::create_directory_symlink(cache.path() / "old", root / std::string(32, '3'));
  prune_reports(root);
  for (const Row& row : rows) {
    EXPECT_EQ(!fs::exists(root / row.name), row.pruned) << row.name;
  }
  EXPECT_TRUE(fs::exists(cache.path() / "old/.doctor-owned"));
  EXPECT_TRUE(fs::is_symlink(root / std::string(32, '3')));

  // A reports folder that is itself a link is never pruned.
  test::TempDir other;
  cache.write("real/" + std::string(32, 'a') + "/.doctor-owned", "");
  set_age(cache.path() / "real" / std::string(32, 'a'), 8 * day);
  fs::create_directory_symlink(cache.path() / "real", other.path() / "linked");
  prune_reports(other.path() / "linked");
  EXPECT_TRUE(fs::exists(cache.path() / "real" / std::string(32, 'a')));
  prune_reports(other.path() / "missing");  // nothing to do, nothing fails
}

TEST(DoctorReports, OnlyTheLastRememberedReportSurvives) {
  test::TempDir root;
  const fs::path first = root.write("r1/runtime-diagnostics.zip", "1");
  const fs::path second = root.write("r2/runtime-diagnostics.zip", "2");
  DiagnosticsState state;
  EXPECT_EQ(state.report_path("r1").error(), kReportStale);
  ASSERT_TRUE(state.remember("r1", first));
  EXPECT_EQ(state.report_path("r1").value(), first);
  EXPECT_EQ(state.report_path("R1").error(), kReportStale);
  ASSERT_TRUE(state.remember("r2", second));
  EXPECT_FALSE(fs::exists(root.path() / "r1"));  // the replaced report's folder goes
  EXPECT_EQ(state.report_path("r1").error(), kReportStale);
  EXPECT_EQ(state.report_path("r2").value(), second);
  // The path is answered whether or not the archive is still there.
  fs::remove(second);
  EXPECT_EQ(state.report_path("r2").value(), second);

  // A poisoned lock answers its text and stores nothing.
  try {
    (void)state.last_report.with([](auto&) -> int { throw std::runtime_error("inside"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(state.remember("r3", root.path() / "r3/x.zip").error(), kPoisonedText);
  EXPECT_EQ(state.report_path("r2").error(), kPoisonedText);
  EXPECT_TRUE(fs::exists(root.path() / "r2"));
}

TEST(DoctorReports, BusyGuardIsTakenOnceAndFreedWhenDropped) {
  DiagnosticsState state;
  {
    auto first = DiagnosticsBusyGuard::take(state);
    ASSERT_TRUE(first);
    EXPECT_FALSE(DiagnosticsBusyGuard::take(state));
    auto moved = std::move(*first);
    first.reset();
    EXPECT_TRUE(state.busy.load());
  }
  EXPECT_FALSE(state.busy.load());
  EXPECT_TRUE(DiagnosticsBusyGuard::take(state));
}

}  // namespace
}  // namespace zendrik::runtime_manager

#include "runtime_manager/doctor.h"

namespace zendrik::runtime_manager {
namespace {

TEST(DoctorArguments, FixedOrderForEachKindOfCheck) {
  const std::filesystem::path runtime = "/r/kavorent-runtime";
  const std::filesystem::path worker = "/r/kavorent-worker";
  const std::filesystem::path folder = "/cache/rd/0a";
  const std::vector<std::string> head = {"--runtime", "/r/kavorent-runtime", "--worker",
                                         "/r/kavorent-worker", "--timeout"};
  auto probe = [](std::int32_t layers, std::optional<std::string> mmproj,
                  std::optional<std::uint32_t> context) {
    ModelProbe out;
    out.model = "/m/a b.gguf";
    if (mmproj) out.mmproj = *mmproj;
    out.context_size = context;
    out.gpu_layers = layers;
    return out;
  };
  struct Row {
    std::optional<ModelProbe> probe;
    std::vector<std::string> tail;
  } rows[] = {
      {std::nullopt, {"10s", "--output", "/cache/rd/0a/runtime-diagnostics.zip"}},
      {probe(-1, std::nullopt, std::nullopt),
       {"180s", "--output", "/cache/rd/0a/runtime-diagnostics.zip", "--model", "/m/a b.gguf",
        "--gpu-layers", "-1", "--model-sha256"}},
      {probe(0, "/m/p.gguf", std::nullopt),
       {"180s", "--output", "/cache/rd/0a/runtime-diagnostics.zip", "--model", "/m/a b.gguf",
        "--gpu-layers", "0", "--model-sha256", "--mmproj", "/m/p.gguf"}},
      {probe(-1, "/m/p.gguf", 32768),
       {"180s", "--output", "/cache/rd/0a/runtime-diagnostics.zip", "--model", "/m/a b.gguf",
        "--gpu-layers", "-1", "--model-sha256", "--mmproj", "/m/p.gguf", "--performance",
        "--context-size", "32768", "--batch-size", "512"}},
      {probe(0, std::nullopt, 1024),
       {"180s", "--output", "/cache/rd/0a/runtime-diagnostics.zip", "--model", "/m/a b.gguf",
        "--gpu-layers", "0", "--model-sha256", "--performance", "--context-size", "1024",
        "--batch-size", "512"}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> expected = head;
    expected.insert(expected.end(), row.tail.begin(), row.tail.end());
    EXPECT_EQ(doctor_arguments(runtime, worker, folder, row.probe), expected);
  }
}

}  // namespace
}  // namespace zendrik::runtime_manager
