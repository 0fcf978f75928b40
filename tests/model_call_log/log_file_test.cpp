// The writer against real temporary folders: folder creation, rotation,
// links at the log's name, a poisoned lock and concurrent writers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "model_call_log/writer.h"
#include "record_samples.h"
#include "support/temp_dir.h"

namespace zendrik::model_call_log {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Drops the line breaks, so it cannot tell whether the last line was ended by one.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(read(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The folder lies three levels below a directory that exists, so a first write has to create the
// whole chain. The members depend on each other in this order: dir_, folder_, log_.
class ModelCallLogFile : public ::testing::Test {
 protected:
  test::TempDir dir_;
  LogState state_;
  fs::path folder_ = dir_.path() / "a" / "b" / "logs";
  fs::path log_ = folder_ / "agent-model-steps.log";
  std::string line_ = *record_line(test::minimal_record()) + "\n";
};

TEST_F(ModelCallLogFile, CreatesAMissingFolderPrivatelyAndAppendsOneLinePerRecord) {
  ASSERT_TRUE(write(state_, folder_, test::minimal_record()));
  ASSERT_TRUE(write(state_, folder_, test::minimal_record()));
  EXPECT_EQ(read(log_), line_ + line_);
  struct stat info {};
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type. Only the owner may enter the
  // folder or, below, read and write the log.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(log_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ModelCallLogFile, ARefusedRecordTouchesNothing) {
  EXPECT_EQ(write(state_, folder_, test::record_with(R"({"version":2})")).error(),
            "Invalid model diagnostics");
  // The topmost missing level is checked, so a refused record must be turned away before any
  // folder is created.
  EXPECT_FALSE(fs::exists(dir_.path() / "a"));
}

TEST_F(ModelCallLogFile, RotatesOnlyAFileAboveTwoMebibytes) {
  fs::create_directories(folder_);
  // 2 x 1024 x 1024 bytes, the largest size that does not yet rotate.
  const std::string at_limit(2097152, 'x');
  dir_.write("a/b/logs/agent-model-steps.log", at_limit);
  dir_.write("a/b/logs/agent-model-steps.log.1", "older\n");
  // The size is judged before the append, not after it, so this write takes the file past the
  // limit by one line, and it is the following write that rotates.
  ASSERT_TRUE(write(state_, folder_, test::minimal_record()));
  EXPECT_EQ(read(log_), at_limit + line_);  // exactly at the limit: appended
  EXPECT_EQ(read(folder_ / "agent-model-steps.log.1"), "older\n");

  // Now above the limit: moved aside (replacing ".1"); the record starts a new file.
  ASSERT_TRUE(write(state_, folder_, test::minimal_record()));
  EXPECT_EQ(read(log_), line_);
  EXPECT_EQ(fs::file_size(folder_ / "agent-model-steps.log.1"), 2097152 + line_.size());
}

TEST_F(ModelCallLogFile, AFailedRotationAppendsNothingAndIsTriedAgain) {
  // One byte above the limit, so the first write already has to rotate.
  const std::string big(2097153, 'x');
  dir_.write("a/b/logs/agent-model-steps.log", big);
  // A folder with something in it stands at the rotated name, and a rename cannot replace it with
  // a file.
  dir_.write("a/b/logs/agent-model-steps.log.1/occupied", "");
  EXPECT_EQ(write(state_, folder_, test::minimal_record()).error(),
            "Model diagnostics unavailable");
  // The size is unchanged: the record was not added to the oversized file when rotation failed.
  EXPECT_EQ(fs::file_size(log_), big.size());
  fs::remove_all(folder_ / "agent-model-steps.log.1");
  ASSERT_TRUE(write(state_, folder_, test::minimal_record()));
  EXPECT_EQ(read(log_), line_);
}

TEST_F(ModelCallLogFile, NeverWritesThroughALinkAtTheLogsName) {
  fs::create_directories(folder_);
  // The target exists and is writable, so an open that followed the link would succeed and its
  // line would show up in the target.
  const fs::path target = dir_.write("target", "");
  fs::create_symlink(target, log_);
  EXPECT_EQ(write(state_, folder_, test::minimal_record()).error(),
            "Model diagnostics unavailable");
  EXPECT_EQ(read(target), "");
}

TEST_F(ModelCallLogFile, APoisonedLockRefusesEveryLaterRecord) {
  // An exception that leaves the function run under the lock poisons it; the catch keeps the test
  // itself going.
  try {
    (void)state_.lock.with([](std::monostate&) { throw std::runtime_error("failed inside"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(write(state_, folder_, test::minimal_record()).error(),
            "Model diagnostics unavailable");
  // The lock is consulted before the folder is created.
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(ModelCallLogFile, ConcurrentWritersNeverSplitOrReorderLines) {
  constexpr int kThreads = 8, kRecords = 1000;
  // Long records so that the log rotates while the threads write.
  std::string tools = "[";
  // Forty quoted names of 62 bytes, 39 commas and two brackets make 2,521 bytes per record. 8,000
  // records exceed 20 MB, so the log rotates several times and only the newest part survives.
  for (int i = 0; i < 40; ++i)
    tools += std::string(i ? "," : "") + '"' + std::string(60, 't') + '"';
  tools += "]";
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        // Each thread writes under its own run id, t0 to t7, with a rising turnIndex, which lets
        // the check below follow each thread's order separately.
        auto record =
            test::record_with(R"({"advertisedTools":)" + tools + "}", "t" + std::to_string(t));
        record.get_object()["turnIndex"] = i;
        EXPECT_TRUE(write(state_, folder_, record));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::map<std::string, long> last;
  std::size_t total = 0;
  // The rotated file comes first because it holds the older lines.
  for (const fs::path& file : {fs::path(log_.string() + ".1"), log_}) {
    ASSERT_TRUE(fs::exists(file));
    for (const std::string& line : lines_of(file)) {
      auto parsed = parse_json(line);
      ASSERT_TRUE(parsed) << line.substr(0, 80);
      ASSERT_EQ(*record_line(*parsed), line);  // whole, and in key order
      const std::string run(parsed->at("runId").get_string());
      const long turn = static_cast<long>(parsed->at("turnIndex").to_number<std::int64_t>());
      // Starts at -1 so that turn 0 counts as a rise.
      auto [it, fresh] = last.try_emplace(run, -1);
      // Rising is required, not consecutive from 0: a run's first lines may have been rotated
      // away.
      EXPECT_GT(turn, it->second) << run;
      it->second = turn;
      ++total;
    }
  }
  EXPECT_GT(total, 0u);
  // The two files are the tail of everything written, so a run found in them must end with its
  // last record, 999. A thread that finished early may be missing altogether.
  for (const auto& [run, turn] : last) EXPECT_EQ(turn, kRecords - 1) << run;
}

}  // namespace
}  // namespace zendrik::model_call_log
