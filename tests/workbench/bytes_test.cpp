// Whole files as base64 over real temporary project trees: strict decoding
// before any path check, the 64 MiB bound on sparse files, where writes land,
// and what a replacing write keeps.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/json/value.hpp>

#include "lib/json.h"
#include "platform/base64.h"
#include "support/project_tree.h"
#include "workbench/beneath.h"
#include "workbench/bytes.h"
#include "workbench/read_file.h"

namespace zendrik::workbench {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void make_sparse(const fs::path& file, std::uint64_t size) {
  std::ofstream(file).close();
  fs::resize_file(file, size);
}

template <class T>
std::string error_of(const std::expected<T, std::string>& answer) {
  return answer ? "<no error>" : answer.error();
}

class ProjectBytes : public ::testing::Test {
 protected:
  std::string root() const { return tree_.root().string(); }
  test::ProjectTree tree_;
};

TEST_F(ProjectBytes, CorruptTextIsRefusedBeforeTheSizeAndThePaths) {
  const char* rows[] = {"Zg", "Zm9v\nYmFy", "Zm9v\n", "Zg==Zg==", "Zh==", "Zm 9", "Zm9-"};
  for (const char* text : rows) {
    EXPECT_EQ(error_of(project_write_bytes("relative/project", "x.bin", text)), kCorruptFileData)
        << text;
    EXPECT_EQ(error_of(project_write_bytes(root(), "x.bin", text)), kCorruptFileData) << text;
  }
  EXPECT_FALSE(fs::exists(tree_.root() / "x.bin"));

  const std::string over(kBytesCap + 1, '\0');
  EXPECT_EQ(
      error_of(project_write_bytes("relative/project", "../x.bin", platform::encode_base64(over))),
      kFileTooLarge);
}

TEST_F(ProjectBytes, WritesLandWhereTheRelativePathSaysAndAnswerIt) {
  struct Row {
    std::string relative;
    std::string bytes;
    fs::path file;
  };
  const Row rows[] = {
      {"a/b/c.bin", std::string("\0\xff\x01 bytes", 9), "a/b/c.bin"},
      {"d/", "folder-like text", "d"},
      {"empty.bin", "", "empty.bin"},
      {"src/main.cpp", "replaced", "src/main.cpp"},
  };
  for (const Row& row : rows) {
    const auto written =
        project_write_bytes(root(), row.relative, platform::encode_base64(row.bytes));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(to_json(json::value(*written)), to_json(json::value(json::object{
                                                  {"bytes", row.bytes.size()},
                                                  {"full", (tree_.root() / row.file).string()},
                                                  {"path", row.relative},
                                              })));
    EXPECT_EQ(contents(tree_.root() / row.file), row.bytes) << row.relative;
    const auto read = project_read_bytes(root(), row.file.string());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->at("base64").as_string(), platform::encode_base64(row.bytes));
    EXPECT_EQ(read->at("size"), row.bytes.size());
    EXPECT_TRUE(read->at("modified").is_number());
  }
  EXPECT_EQ(error_of(project_write_bytes(root(), "../escape.bin", "")), "путь вне папки проекта");
  EXPECT_EQ(error_of(project_write_bytes(root(), "docs", "")), "Is a directory (os error 21)");
}

TEST_F(ProjectBytes, LinksAtTheLastNameRefuseTheWriteAndLeaveTheirTargets) {
  const fs::path victim = tree_.outside() / "victim";
  const std::pair<const char*, fs::path> links[] = {
      {"to-secret", tree_.outside() / "secret"},
      {"to-missing-outside", victim},
      {"to-inside", "docs/readme.md"},
      {"to-missing-inside", "nothing-here"},
  };
  for (const auto& [name, target] : links) {
    tree_.link(name, target);
    EXPECT_EQ(error_of(project_write_bytes(root(), name, platform::encode_base64("evil"))),
              kLinkRefused)
        << name;
  }
  EXPECT_EQ(contents(tree_.outside() / "secret"), "secret\n");
  EXPECT_EQ(contents(tree_.root() / "docs/readme.md"), "# Docs\n");
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_FALSE(fs::exists(tree_.root() / "nothing-here"));

  // Reading follows a link that stays inside.
  const auto read = project_read_bytes(root(), "to-inside");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->at("base64").as_string(), platform::encode_base64("# Docs\n"));
}

TEST_F(ProjectBytes, ReplacingKeepsModesAndWritesHardLinkedFilesInPlace) {
  for (const mode_t mode : {0600u, 0755u}) {
    const fs::path file = tree_.write("mode.bin", "old");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    ASSERT_TRUE(project_write_bytes(root(), "mode.bin", platform::encode_base64("new")));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(contents(file), "new");
  }
  const mode_t old_mask = ::umask(027);
  ASSERT_TRUE(project_write_bytes(root(), "fresh.bin", ""));
  ::umask(old_mask);
  struct stat fresh {};
  ASSERT_EQ(::stat((tree_.root() / "fresh.bin").c_str(), &fresh), 0);
  EXPECT_EQ(fresh.st_mode & 07777, 0640u);

  const fs::path first = tree_.write("first.txt", "old");
  fs::create_hard_link(first, tree_.outside() / "second.txt");
  ASSERT_TRUE(project_write_bytes(root(), "first.txt", platform::encode_base64("new text")));
  EXPECT_EQ(contents(tree_.outside() / "second.txt"), "new text");

  // No temporary file is left beside the written ones.
  for (const auto& entry : fs::directory_iterator(tree_.root()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(ProjectBytes, ReadsUpToSixtyFourMebibytesAndNoMore) {
  make_sparse(tree_.root() / "exact.bin", kBytesCap);
  make_sparse(tree_.root() / "over.bin", kBytesCap + 1);
  tree_.write("empty.bin", "");
  {
    const auto read = project_read_bytes(root(), "exact.bin");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->at("size"), kBytesCap);
    EXPECT_EQ(read->at("base64").as_string().size(), 89'478'488u);
    EXPECT_TRUE(read->at("base64").as_string().starts_with("AAAA"));
  }
  EXPECT_EQ(error_of(project_read_bytes(root(), "over.bin")), kBytesTooLargeToRead);
  const auto empty = project_read_bytes(root(), "empty.bin");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->at("base64"), "");
  EXPECT_EQ(empty->at("size"), 0u);
  for (const char* not_a_file : {"", "docs", "fifo"})
    EXPECT_EQ(error_of(project_read_bytes(root(), not_a_file)), kNotAFile) << not_a_file;
}

}  // namespace
}  // namespace zendrik::workbench
