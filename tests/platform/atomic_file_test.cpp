#include "platform/atomic_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/helpers.h"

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

}  // namespace
}  // namespace zendrik::platform
