#include "platform/atomic_file.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/helpers.h"
#include "platform/signals.h"

namespace zendrik::platform {
namespace {

using test::TempDir;
using testing::read_file;
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomic, ReplacesContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir.path() / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "old content that is longer"));
  ASSERT_TRUE(write_file_atomic(target, std::string("new\0bytes", 9), 0600));
  EXPECT_EQ(read_file(target), std::string("new\0bytes", 9));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST(WriteFileAtomic, FailureReturnsTheErrorAndKeepsTheOriginal) {
  TempDir dir;
  auto missing = write_file_atomic(dir.path() / "no-such-folder/file", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_TRUE(names_in(dir.path()).empty());

  // The rename fails over a non-empty folder: the folder and its file stay.
  testing::write_file(dir.path() / "target/inside", "kept");
  auto over_folder = write_file_atomic(dir.path() / "target", "x");
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error(), "Is a directory");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(read_file(dir.path() / "target/inside"), "kept");
}

// Under a file-size limit a write past it fails with its error, as the
// program ignores SIGXFSZ from its start: the process lives on, the old
// file stays whole and no temporary file is left. Without the start-up
// call the signal ends the child and the test fails.
TEST(WriteFileAtomic, AWritePastTheFileSizeLimitFailsAndThePreviousFileStays) {
  const auto write_past_the_limit = [] {
    TempDir dir;
    const auto target = dir.path() / "chat.json";
    const std::string old(1000, 'o');
    if (!write_file_atomic(target, old)) std::exit(2);
    ignore_file_size_signal();
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(3);
    const auto written = write_file_atomic(target, std::string(8192, 'n'));
    const bool kept = read_file(target) == old && names_in(dir.path()).size() == 1;
    std::fprintf(stderr, "%s\n", written ? "written" : written.error().c_str());
    std::exit(!written && kept ? 0 : 1);
  };
  EXPECT_EXIT(write_past_the_limit(), ::testing::ExitedWithCode(0), "File too large");
}

}  // namespace
}  // namespace zendrik::platform
