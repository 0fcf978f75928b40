// Optimistic text writes over real temporary project trees: the decision
// between writing and refusing, chunk limits, exclusive creation under
// contention, chunked files up to the cap, replacement that survives a
// failed write, and links at the last name.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/value.hpp>

#include "lib/json.h"
#include "platform/os_error.h"
#include "platform/sha256.h"
#include "support/project_tree.h"
#include "workbench/beneath.h"
#include "workbench/bytes.h"
#include "workbench/read_file.h"
#include "workbench/write_file.h"

namespace zendrik::workbench {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

using Opt = std::optional<std::string_view>;

class ProjectWriteFile : public ::testing::Test {
 protected:
  std::expected<json::object, std::string> write(std::string_view relative,
                                                 std::string_view contents, Opt mode = {},
                                                 Opt expected = {}) const {
    return project_write_file(tree_.root().string(), relative, contents, mode, expected);
  }
  static std::string error_of(const std::expected<json::object, std::string>& answer) {
    return answer ? "<written>" : answer.error();
  }
  test::ProjectTree tree_;
};

TEST_F(ProjectWriteFile, DecidesEveryCellOfDigestModeAndPresence) {
  const std::string old_digest = platform::sha256_hex("old\n");
  const std::string other_digest = platform::sha256_hex("other");
  constexpr std::string_view written = "<written>";
  struct Row {
    Opt expected;
    Opt mode;
    std::string_view if_missing;  // the error text, or written
    std::string_view if_existing;
    std::string_view existing_after;  // the file's text after a written row
  };
  const Row rows[] = {
      {{}, {}, written, written, "new"},
      {{}, "overwrite", written, kOverwriteNeedsDigest, ""},
      {{}, "append", written, written, "old\nnew"},
      {"absent", {}, written, kAbsentButExists, ""},
      {"absent", "overwrite", written, kAbsentButExists, ""},
      {"absent", "append", written, kAbsentButExists, ""},
      {old_digest, {}, kChangedSinceRead, written, "new"},
      {old_digest, "overwrite", kChangedSinceRead, written, "new"},
      {old_digest, "append", kChangedSinceRead, written, "old\nnew"},
      {other_digest, {}, kChangedSinceRead, kChangedSinceRead, ""},
      {other_digest, "overwrite", kChangedSinceRead, kChangedSinceRead, ""},
      {other_digest, "append", kChangedSinceRead, kChangedSinceRead, ""},
  };
  for (const Row& row : rows) {
    const std::string label =
        std::string(row.expected.value_or("-")) + " " + std::string(row.mode.value_or("-"));
    fs::remove(tree_.root() / "f.txt");
    EXPECT_EQ(error_of(write("f.txt", "new", row.mode, row.expected)), row.if_missing)
        << label << " missing";
    EXPECT_EQ(fs::exists(tree_.root() / "f.txt"), row.if_missing == written) << label;

    tree_.write("f.txt", "old\n");
    EXPECT_EQ(error_of(write("f.txt", "new", row.mode, row.expected)), row.if_existing)
        << label << " existing";
    EXPECT_EQ(file_text(tree_.root() / "f.txt"),
              row.if_existing == written ? row.existing_after : "old\n")
        << label;
  }
}

TEST_F(ProjectWriteFile, ChecksSizesModesAndDigestsBeforeThePaths) {
  const std::string bad_project = "relative";
  // Opt views its text: the digest lives here, not in a temporary.
  const std::string upper_digest(64, 'A');
  const std::tuple<std::string, Opt, Opt, std::string> rows[] = {
      {std::string(kChunkCap + 1, 'x'),
       "append",
       {},
       "Слишком большое содержимое за один вызов (33 КБ, лимит 32 КБ). Запиши файл частями: "
       "первый вызов mode=\"overwrite\", следующие — mode=\"append\"."},
      {std::string(kUnchunkedCap + 1, 'x'), {}, {}, std::string(kFileTooLarge)},
      {"x", "", {}, std::string(kUnknownWriteMode)},
      {"x", "Append", {}, std::string(kUnknownWriteMode)},
      {"x", {}, upper_digest, std::string(kBadExpectedSha256)},
      {"x", {}, "Absent", std::string(kBadExpectedSha256)},
  };
  for (const auto& [contents, mode, expected, error] : rows)
    EXPECT_EQ(error_of(project_write_file(bad_project, "f", contents, mode, expected)), error);

  // The right digest in upper case is still malformed.
  tree_.write("f.txt", "old\n");
  std::string upper = platform::sha256_hex("old\n");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(error_of(write("f.txt", "x", "overwrite", upper)), kBadExpectedSha256);

  const std::string chunk(kChunkCap, 'y');
  EXPECT_TRUE(write("f.txt", chunk, "append"));

  // A folder at the name answers what writing or reading one answers.
  fs::create_directory(tree_.root() / "folder.txt");
  const std::string is_a_directory = platform::os_error_text(EISDIR);
  EXPECT_EQ(error_of(write("folder.txt", "x")), is_a_directory);
  EXPECT_EQ(error_of(write("folder.txt", "x", {}, platform::sha256_hex("x"))), is_a_directory);

  // A file too large to digest is refused before any comparison, also by
  // an overwrite that names no digest.
  tree_.write("big.txt", std::string(3'000'000, 'b'));
  EXPECT_EQ(error_of(write("big.txt", "x", {}, platform::sha256_hex("anything"))),
            kTooLargeToReplace);
  EXPECT_EQ(error_of(write("big.txt", "x", "overwrite")), kTooLargeToReplace);
}

TEST_F(ProjectWriteFile, AnswersDigestChangeAndSyntaxReceipt) {
  const auto whole = write("a.json", "{oops", "overwrite", "absent");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->at("sha256").as_string(), platform::sha256_hex("{oops"));
  EXPECT_TRUE(whole->at("change").is_null());
  EXPECT_EQ(whole->at("syntax").at("ok"), false);
  EXPECT_EQ(whole->at("full").as_string(), (tree_.root() / "a.json").string());
  const auto read = project_read_file(tree_.root().string(), "a.json", {}, {});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->at("sha256"), whole->at("sha256"));

  const auto text = write("notes/b.txt", "{oops");
  ASSERT_TRUE(text) << text.error();
  EXPECT_FALSE(text->contains("syntax"));
  std::string keys;
  for (const auto& member : *text) keys += std::string(member.key()) + ",";
  EXPECT_EQ(keys, "bytes,change,full,path,sha256,");

  const auto appended = write("new/c.txt", "line\n", "append");
  ASSERT_TRUE(appended) << appended.error();
  EXPECT_TRUE(appended->at("sha256").is_null());
  EXPECT_EQ(appended->at("change").at("isNew"), true);
  EXPECT_EQ(appended->at("bytes"), 5);
}

TEST_F(ProjectWriteFile, OneOfManyConcurrentExclusiveCreatesWins) {
  constexpr int kWriters = 16;
  std::vector<std::expected<json::object, std::string>> answers(kWriters);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kWriters; ++i)
      threads.emplace_back(
          [&, i] { answers[i] = write("race.txt", "writer " + std::to_string(i), {}, "absent"); });
  }
  int winner = -1;
  for (int i = 0; i < kWriters; ++i) {
    if (answers[i]) {
      EXPECT_EQ(winner, -1) << "two writers created the file";
      winner = i;
    } else {
      EXPECT_TRUE(answers[i].error() == kAbsentButExists || answers[i].error() == kCreateFoundFile)
          << answers[i].error();
    }
  }
  ASSERT_NE(winner, -1);
  EXPECT_EQ(file_text(tree_.root() / "race.txt"), "writer " + std::to_string(winner));
}

TEST_F(ProjectWriteFile, ChunksBuildAFileUpToTheCapAndNoFurther) {
  std::string chunk(kChunkCap, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
  chunk.back() = '\n';
  ASSERT_TRUE(write("big.txt", chunk, "overwrite", "absent"));
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(write("big.txt", chunk, "append")) << i;
  EXPECT_EQ(fs::file_size(tree_.root() / "big.txt"), kUnchunkedCap);
  const auto read = project_read_file(tree_.root().string(), "big.txt", {}, {});
  ASSERT_TRUE(read) << read.error();
  std::string whole;
  for (int i = 0; i < 64; ++i) whole += chunk;
  EXPECT_EQ(read->at("sha256").as_string(), platform::sha256_hex(whole));
  EXPECT_EQ(read->at("sha256").as_string(), test::system_sha256(tree_.root() / "big.txt"));
  EXPECT_EQ(error_of(write("big.txt", "x", "append")), kFileTooLarge);
}

TEST_F(ProjectWriteFile, LargeWholeWritesAnswerTheDigestsTheirReadsGive) {
  // Sizes past the digest read's buffer and at the cap, with bytes that
  // differ along the whole file.
  std::string old_text(kUnchunkedCap, '\0');
  for (std::size_t i = 0; i < old_text.size(); ++i)
    old_text[i] = i % 61 == 60 ? '\n' : static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  tree_.write("large.txt", old_text);
  const auto first = project_read_file(tree_.root().string(), "large.txt", {}, {});
  ASSERT_TRUE(first) << first.error();
  const std::string old_digest(first->at("sha256").as_string());
  ASSERT_EQ(old_digest, test::system_sha256(tree_.root() / "large.txt"));

  const std::string new_text = old_text.substr(3, (1 << 20) + 3);
  const auto replaced = write("large.txt", new_text, {}, old_digest);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(replaced->at("sha256").as_string(), test::system_sha256(tree_.root() / "large.txt"));
  EXPECT_EQ(file_text(tree_.root() / "large.txt"), new_text);
  EXPECT_EQ(error_of(write("large.txt", old_text, {}, old_digest)), kChangedSinceRead);
  const auto again = write("large.txt", old_text, {}, replaced->at("sha256").as_string());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->at("sha256").as_string(), old_digest);

  tree_.write("over.txt", old_text + "x");
  EXPECT_EQ(error_of(write("over.txt", "y", {}, old_digest)), kTooLargeToReplace);
}

TEST_F(ProjectWriteFile, FailedWholeWriteKeepsTheOldFileAndLeavesNoTemporary) {
  const fs::path file = tree_.write("keep.txt", "old content\n");
  const std::string big(1 << 20, 'n');
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    const auto answer = write("keep.txt", big);
    ::_exit(!answer && answer.error() == platform::os_error_text(EFBIG) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(file_text(file), "old content\n");
  for (const auto& entry : fs::directory_iterator(tree_.root()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(ProjectWriteFile, LinksAtTheLastNameRefuseEveryMode) {
  const fs::path victim = tree_.outside() / "victim";
  const std::pair<const char*, fs::path> links[] = {
      {"to-secret", tree_.outside() / "secret"},
      {"to-victim", victim},
      {"to-inside", "docs/readme.md"},
  };
  const std::pair<Opt, Opt> modes[] = {
      {{}, {}}, {"overwrite", {}}, {"append", {}}, {{}, "absent"}, {"append", "absent"}};
  for (const auto& [name, target] : links) {
    tree_.link(name, target);
    for (const auto& [mode, expected] : modes)
      EXPECT_EQ(error_of(write(name, "evil", mode, expected)), kLinkRefused) << name;
  }
  EXPECT_EQ(file_text(tree_.outside() / "secret"), "secret\n");
  EXPECT_EQ(file_text(tree_.root() / "docs/readme.md"), "# Docs\n");
  EXPECT_FALSE(fs::exists(victim));
}

}  // namespace
}  // namespace zendrik::workbench
