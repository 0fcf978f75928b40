// The report commands' checks, their order, and what they gather and save.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "report_fixture.h"
#include "run_reports/saved_report.h"

namespace zendrik::run_reports {
namespace {

namespace fs = std::filesystem;

// Runs the logs and save commands against real folders: save publishes one text per run under
// reports_dir_, and logs returns that text together with the run's step lines. Answers are
// compared by value or error text, and the disk is then inspected for modes, links and leftovers.
// A published text is final, so saving it again gives the same answer and saving another is
// refused. The last test goes below the commands and calls the storage functions directly.
const Caller kTab{"main", "browser-tab1", "app://localhost/index.html"};
// Both names are "main" here and only the address is foreign, while kTab has the local address and
// a different second name, so each caller fails on another part of the check.
const Caller kForeign{"main", "main", "https://example.com/"};

// Rows with two faults show which check comes first: for "a/b" without a folder, logs complains
// about the id and save about the folder.
TEST_F(ReportCommands, RefusalsComeInEachCommandsOrder) {
  const std::string gate = "Kernel is available only to the main local webview";
  const std::string sixty_four(64, 'a');
  struct Row {
    const char* what;
    std::string run;
    bool folder;
    Caller caller;
    std::string logs_error, save_error;
  };
  const std::vector<Row> rows = {
      {"web view of a tab", "r1", true, kTab, gate, gate},
      {"foreign page", "bad id", true, kForeign, "(any)", "(any)"},
      {"empty id", "", true, test::main_caller(), "Invalid run id", "Invalid run id"},
      {"65 characters", std::string(65, 'a'), true, test::main_caller(), "Invalid run id",
       "Invalid run id"},
      {"dot", "a.b", true, test::main_caller(), "Invalid run id", "Invalid run id"},
      {"colon", "a:b", true, test::main_caller(), "Invalid run id", "Invalid run id"},
      {"slash", "../x", true, test::main_caller(), "Invalid run id", "Invalid run id"},
      // Without a log folder: the logs command names the id first, the save the folder.
      {"bad id and no folder", "a/b", false, test::main_caller(), "Invalid run id",
       "Log directory unavailable"},
      {"no folder", "r1", false, test::main_caller(), "Log directory unavailable",
       "Log directory unavailable"},
  };
  for (const Row& row : rows) {
    // The flag is captured by value because the callback is stored in log_ and outlives this row
    // of the loop.
    log_->folder = [folder = row.folder, this]() -> std::optional<fs::path> {
      if (!folder) return std::nullopt;
      return logs_;
    };
    const Answer l = logs(row.run, row.caller), s = save(row.run, "s", "b", row.caller);
    EXPECT_FALSE(l.ok) << row.what;
    EXPECT_FALSE(s.ok) << row.what;
    // "(any)" marks a row where the call must be refused but the wording is left open.
    if (row.logs_error != "(any)") {
      EXPECT_EQ(error_of(l), row.logs_error) << row.what;
    }
    if (row.save_error != "(any)") {
      EXPECT_EQ(error_of(s), row.save_error) << row.what;
    }
  }
  // None of the refused saves may have created the reports folder on its way to the error.
  EXPECT_FALSE(fs::exists(reports_dir_));
  log_->folder = [this]() -> std::optional<fs::path> { return logs_; };
  // 64 characters is the longest id accepted; the row with 65 above is the first length refused.
  EXPECT_TRUE(logs(sixty_four).ok);
  EXPECT_TRUE(save(sixty_four, "s", "b").ok);
}

TEST_F(ReportCommands, MissingLogsGiveEmptyTextsInKeyOrder) {
  const Answer a = logs("run-1");
  ASSERT_TRUE(a.ok) << error_of(a);
  // Compared as text, not as a JSON value, so that the order of the keys counts. A null
  // storedReport means that nothing was saved, which is not an error.
  EXPECT_EQ(to_json(a.value),
            R"({"relay":"","relayCorrelation":"unavailable","steps":"","storedReport":null})");
}

TEST_F(ReportCommands, GathersTheRunsStepLinesAndItsSavedReport) {
  model_call_log::LogState writer;
  boost::json::value record = *parse_json(
      R"({"version":1,"runId":"run-1","turnIndex":0,"phase":"work","format":"compatible",)"
      R"("modelId":"m","promptTokens":1,"advertisedTools":[],"startedAt":1,"durationMs":1,)"
      R"("channels":{"text":{"packets":0,"characters":0},"reasoning":{"packets":0,)"
      R"("characters":0},"tools":{"packets":0,"characters":0}},"finishReason":"none",)"
      R"("status":"started"})");
  ASSERT_TRUE(model_call_log::write(writer, logs_, record));
  // The same record is written again under another run id, so only the id can keep the second line
  // out of the answer for run-1.
  record.get_object()["runId"] = "run-2";
  ASSERT_TRUE(model_call_log::write(writer, logs_, record));
  const std::string saved = save("run-1", "Subject", "Body").value.get_string().c_str();

  const Answer a = logs("run-1");
  ASSERT_TRUE(a.ok) << error_of(a);
  const std::string steps(a.value.at("steps").get_string());
  EXPECT_NE(steps.find(R"("runId":"run-1")"), std::string::npos);
  // No line feed at all means exactly one line was picked, and that none is left at its end.
  EXPECT_EQ(steps.find('\n'), std::string::npos);
  EXPECT_EQ(a.value.at("storedReport"), *parse_json(R"({"text":"Subject\n\nBody"})"));
  // The file name is "run-" plus the id plus ".txt", so the id "run-1" gives "run-run-1.txt".
  EXPECT_EQ(saved, (reports_dir_ / "run-run-1.txt").string());
}

TEST_F(ReportCommands, SavesOncePrivatelyAndRefusesADifferentText) {
  const Answer first = save("r1", "Subject", "Body");
  ASSERT_TRUE(first.ok) << error_of(first);
  const Answer again = save("r1", "Subject", "Body");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(first.value, again.value);
  const fs::path file(std::string(first.value.get_string()));
  EXPECT_EQ(text_of(file), "Subject\n\nBody");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions. Mode and link count matter later
  // as well: a report with mode 0644 or a second link is refused when it is next used.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_nlink, 1u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  ASSERT_EQ(::stat(reports_dir_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(logs_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Two saves of one text leave a single entry, so neither a copy nor a temporary file remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(reports_dir_), fs::directory_iterator()), 1);

  EXPECT_EQ(error_of(save("r1", "Subject", "Other body")),
            "A different report is already saved for this run");
  EXPECT_EQ(text_of(file), "Subject\n\nBody");
}

TEST_F(ReportCommands, ReportsUpToSixtyFourKibibytes) {
  const std::string subject = "S";  // "S" + "\n\n" + body
  // The limit applies to the joined text: 1 byte of subject, 2 line feeds and 65,533 of body make
  // 65,536, and one more byte is refused.
  EXPECT_TRUE(save("fits", subject, std::string(65536 - 3, 'b')).ok);
  EXPECT_EQ(error_of(save("over", subject, std::string(65536 - 2, 'b'))), "Report too large");
  EXPECT_EQ(logs("fits").value.at("storedReport").at("text").get_string().size(), 65536u);
}

TEST_F(ReportCommands, AnExposedOrLinkedReportIsRefusedByBothCommands) {
  ASSERT_TRUE(save("open", "S", "B").ok);
  ASSERT_EQ(::chmod((reports_dir_ / "run-open.txt").c_str(), 0644), 0);
  ASSERT_TRUE(save("linked", "S", "B").ok);
  // The hard link raises the report's link count to 2 although its content and mode stay as saved.
  fs::create_hard_link(reports_dir_ / "run-linked.txt", dir_.path() / "second-link");
  for (const char* run : {"open", "linked"}) {
    EXPECT_EQ(error_of(logs(run)), "Invalid saved report") << run;
    // Even the identical text is refused: the existing file is checked before it can count as
    // already saved.
    EXPECT_EQ(error_of(save(run, "S", "B")), "Invalid saved report") << run;
  }
}

TEST_F(ReportCommands, AReportsFolderThatIsALinkIsRefused) {
  fs::create_directories(logs_);
  fs::create_directory(dir_.path() / "elsewhere");
  fs::create_directory_symlink(dir_.path() / "elsewhere", reports_dir_);
  EXPECT_EQ(error_of(logs("r1")), "Invalid report directory");
  EXPECT_EQ(error_of(save("r1", "S", "B")), "Invalid report directory");
  // Neither command may follow the link and write into the folder it points to.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere"));
}

// An exception that leaves the locked section marks the lock as poisoned for good, so later calls
// answer with an error instead of working on state that may be half changed.
TEST_F(ReportCommands, APoisonedReportLockRefusesBothCommands) {
  try {
    (void)reports_->report_lock.with([](std::monostate&) { throw std::runtime_error("inside"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(error_of(logs("r1")), "Report storage unavailable");
  EXPECT_EQ(error_of(save("r1", "S", "B")), "Report storage unavailable");
}

TEST_F(ReportCommands, ConcurrentSavesForOneRunPublishOneText) {
  constexpr int kSaves = 16;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<Answer> answers(kSaves);
  std::vector<std::thread> threads;
  // Even numbers save "A" and odd ones "B", so eight threads agree on each text and either may
  // win.
  for (int i = 0; i < kSaves; ++i)
    threads.emplace_back([&, i] { answers[i] = save("race", "S", i % 2 ? "B" : "A"); });
  for (auto& thread : threads) thread.join();

  const fs::path file = reports_dir_ / "run-race.txt";
  const std::string winner = text_of(file);
  ASSERT_TRUE(winner == "S\n\nA" || winner == "S\n\nB") << winner;
  for (int i = 0; i < kSaves; ++i) {
    // Threads with the winning text must all succeed with the same path, whether they published it
    // or found it there; the others must get the refusal.
    const bool same = winner == (i % 2 ? "S\n\nB" : "S\n\nA");
    if (same) {
      EXPECT_TRUE(answers[i].ok) << i;
      EXPECT_EQ(answers[i].value, boost::json::value(file.string())) << i;
    } else {
      EXPECT_EQ(error_of(answers[i]), "A different report is already saved for this run") << i;
    }
  }
  // One file and no temporary file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(reports_dir_), fs::directory_iterator()), 1);
}

TEST(SavedReport, PublishingLeavesNoTemporaryFileWhenTheNameIsTaken) {
  test::TempDir dir;
  const fs::path reports = dir.path() / "reports";
  fs::create_directory(reports);
  // Sets mode 0700 explicitly, since a newly created directory's mode depends on the process's
  // umask.
  fs::permissions(reports, fs::perms::owner_all);
  ASSERT_TRUE(save_into(reports, "r", "one"));
  EXPECT_TRUE(save_into(reports, "r", "one"));
  EXPECT_EQ(save_into(reports, "r", "two").error(),
            "A different report is already saved for this run");
  EXPECT_EQ(std::distance(fs::directory_iterator(reports), fs::directory_iterator()), 1);
  EXPECT_EQ(*read_report(reports / "run-r.txt"), std::optional<std::string>("one"));
  // A missing file, here even with its folder missing, is a success holding an empty optional,
  // which callers can tell apart from an error.
  EXPECT_EQ(*read_report(dir.path() / "none" / "run-r.txt"), std::optional<std::string>());
  dir.write("reports/run-bad.txt", "\xff");
  // With mode 0600 the file passes as private, so the refusal must come from its content, a byte
  // that is not valid UTF-8.
  fs::permissions(reports / "run-bad.txt", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_report(reports / "run-bad.txt").error(), "Invalid saved report");
}

}  // namespace
}  // namespace zendrik::run_reports
