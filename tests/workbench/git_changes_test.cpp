// The changes panel's listing over real repositories: status letters, line
// counts from git and from untracked files, the cut at 500 entries, and the
// repository found from a subfolder.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "workbench/changes.h"

namespace zendrik::workbench {
namespace {

namespace json = boost::json;

// Matches the path exactly and returns null when no entry has it. The pointer leads into the
// answer passed in, so that answer must outlive it.
const json::object* entry_for(const json::object& answer, std::string_view path) {
  for (const auto& file : answer.at("files").as_array()) {
    if (file.as_object().at("path").as_string() == path) return &file.as_object();
  }
  return nullptr;
}

// An unknown count becomes JSON null, which is not the same as a known count of zero: an empty
// optional gives null, 0 gives 0.
json::value count(std::optional<std::uint64_t> value) {
  return value ? json::value(*value) : json::value(nullptr);
}

// One expected row. An empty count means the answer must hold null there. The staged and unstaged
// flags are independent, and both are true for a file changed again after staging.
struct Expected {
  std::string path;
  std::string status;
  std::optional<std::uint64_t> additions;
  std::optional<std::uint64_t> deletions;
  bool binary;
  bool staged;
  bool unstaged;
};

// Checks only the rows in the table. An entry the table leaves out goes unnoticed, so a test that
// cares about extras must compare the total as well. A missing row ends this helper at once but
// not the test that called it.
void expect_entries(const json::object& answer, const std::vector<Expected>& table) {
  for (const auto& want : table) {
    SCOPED_TRACE(want.path);
    const json::object* got = entry_for(answer, want.path);
    ASSERT_NE(got, nullptr) << to_json(answer);
    EXPECT_EQ(got->at("status"), json::value(want.status));
    EXPECT_EQ(got->at("additions"), count(want.additions));
    EXPECT_EQ(got->at("deletions"), count(want.deletions));
    EXPECT_EQ(got->at("binary"), want.binary);
    EXPECT_EQ(got->at("staged"), want.staged);
    EXPECT_EQ(got->at("unstaged"), want.unstaged);
  }
}

// Nine more letters follow the NUL and there is no line feed, so content taken for text counts as
// one line.
std::string with_nul_at(std::size_t index) {
  std::string bytes(index + 10, 'x');
  bytes[index] = '\0';
  return bytes;
}

TEST(GitChanges, EachKindOfChangeHasItsLetterAndCounts) {
  test::GitSandbox sandbox;
  test::GitRepo repo = sandbox.repo("work");
  repo.write("mod.txt", "a\nb\n");
  repo.write("staged.txt", "a\n");
  repo.write("both.txt", "a\n");
  repo.write("gone.txt", "x\ny\nz\n");
  // The explicit length keeps the leading NUL; built from the bare literal, the string would be
  // empty.
  repo.write("image.bin", std::string("\0\1\2", 3));
  repo.write("tab\tname.txt", "t\n");
  repo.write("with blank.txt", "b\n");
  repo.write("отчёт.txt", "о\n");
  repo.write("tracked.txt", "target\n");
  repo.commit("base");

  // Line b goes, c and d come, hence two additions and one deletion.
  repo.write("mod.txt", "a\nc\nd\n");
  repo.write("staged.txt", "a\nb\n");
  repo.git({"add", "staged.txt"});
  // One line is added and staged, then another is added only in the working tree. The row below
  // expects both lines, two additions, with both flags set.
  repo.write("both.txt", "a\nb\n");
  repo.git({"add", "both.txt"});
  repo.write("both.txt", "a\nb\nc\n");
  std::filesystem::remove(repo.root() / "gone.txt");
  repo.write("image.bin", std::string("\0\3\4", 3));
  repo.write("tab\tname.txt", "t\nu\n");
  repo.write("with blank.txt", "b\nc\n");
  // Emptying a tracked file is a modification with one deleted line, not a D, because the file
  // still exists.
  repo.write("отчёт.txt", "");
  repo.write("new/empty.txt", "");
  // The last line has no line feed and still counts, so this file has two additions.
  repo.write("new/two.txt", "x\ny");
  repo.write("new/one.txt", "x\n");
  // The check for binary content covers the first 8,000 bytes. A NUL at index 8000 is just past
  // them and the file counts as text; at index 7999 it is the last byte looked at and makes the
  // file binary.
  repo.write("new/late-nul.txt", with_nul_at(8000));
  repo.write("new/early-nul.txt", with_nul_at(7999));
  repo.link("new/zero", "/dev/zero");
  // Its target holds one line, yet the additions must be null: a link to an ordinary file is not
  // followed for counting either.
  repo.link("new/to-tracked", "../tracked.txt");

  // A link to an endless device is never read (else this call never ends).
  auto answer = project_changes(repo.root().native());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("repository"), true);
  EXPECT_EQ(answer->at("root"), json::value(repo.root().native()));
  expect_entries(*answer, {
                              {"mod.txt", "M", 2, 1, false, false, true},
                              {"staged.txt", "M", 1, 0, false, true, false},
                              {"both.txt", "M", 2, 0, false, true, true},
                              {"gone.txt", "D", 0, 3, false, false, true},
                              {"image.bin", "M", std::nullopt, std::nullopt, true, false, true},
                              {"tab\tname.txt", "M", 1, 0, false, false, true},
                              {"with blank.txt", "M", 1, 0, false, false, true},
                              {"отчёт.txt", "M", 0, 1, false, false, true},
                              {"new/empty.txt", "?", 0, 0, false, false, true},
                              {"new/two.txt", "?", 2, 0, false, false, true},
                              {"new/one.txt", "?", 1, 0, false, false, true},
                              {"new/late-nul.txt", "?", 1, 0, false, false, true},
                              {"new/early-nul.txt", "?", std::nullopt, 0, true, false, true},
                              {"new/zero", "?", std::nullopt, 0, false, false, true},
                              {"new/to-tracked", "?", std::nullopt, 0, false, false, true},
                          });
  // Equals the number of rows above, so the unchanged tracked.txt is not listed and nothing else
  // has slipped in.
  EXPECT_EQ(answer->at("total"), 15);
  // Members in ascending key order.
  EXPECT_EQ(to_json(answer->at("files").as_array().at(0)).substr(0, 13), R"({"additions":)");
}

TEST(GitChanges, MergeConflictsAreU) {
  test::GitSandbox sandbox;
  test::GitRepo repo = sandbox.conflicts("conflicts");
  auto answer = project_changes(repo.root().native());
  ASSERT_TRUE(answer) << answer.error();
  for (const char* path : {"both.txt", "added.txt", "orig.txt", "a.txt", "b.txt"}) {
    SCOPED_TRACE(path);
    const json::object* got = entry_for(*answer, path);
    ASSERT_NE(got, nullptr) << to_json(*answer);
    EXPECT_EQ(got->at("status"), "U");
    // A conflicted path carries both flags at once.
    EXPECT_EQ(got->at("staged"), true);
    EXPECT_EQ(got->at("unstaged"), true);
  }
}

TEST(GitChanges, UnbornFileSumsStagedAndUnstagedCounts) {
  test::GitSandbox sandbox;
  test::GitRepo repo = sandbox.repo("unborn");
  repo.write("first.txt", "a\nb\n");
  repo.git({"add", "first.txt"});
  // With no commit to compare against, the count is the sum of two steps: two lines from nothing
  // to the index, one from the index to the working tree.
  repo.write("first.txt", "a\nb\nc\n");
  auto answer = project_changes(repo.root().native());
  ASSERT_TRUE(answer) << answer.error();
  expect_entries(*answer, {{"first.txt", "A", 3, 0, false, true, true}});
}

TEST(GitChanges, ListIsCutAt500ButTotalCountsAll) {
  test::GitSandbox sandbox;
  test::GitRepo repo = sandbox.repo("many");
  // One file more than the list may hold.
  for (int i = 0; i < 501; ++i) repo.write("f/" + std::to_string(i) + ".txt", "x\n");
  auto answer = project_changes(repo.root().native());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("files").as_array().size(), 500u);
  EXPECT_EQ(answer->at("total"), 501);
}

TEST(GitChanges, SubfolderAnswersForTheWholeRepository) {
  test::GitSandbox sandbox;
  test::GitRepo repo = sandbox.repo("top");
  repo.write("sub/inner.txt", "a\n");
  repo.write("outer.txt", "a\n");
  repo.commit("base");
  repo.write("outer.txt", "a\nb\n");
  // A setting that would cut diffs down to the folder they run in.
  repo.git({"config", "diff.relative", "true"});
  // Asked from a folder with no changes of its own. The changed file lies above it and must still
  // appear, and the root must be the top of the repository.
  auto answer = project_changes((repo.root() / "sub").native());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("root"), json::value(repo.root().native()));
  expect_entries(*answer, {{"outer.txt", "M", 1, 0, false, false, true}});
}

TEST(GitChanges, OutsideARepositoryOrWithoutGit) {
  test::GitSandbox sandbox;
  const auto plain = sandbox.folder("plain");
  // A folder outside any repository is a normal answer, not an error.
  auto outside = project_changes(plain.native());
  ASSERT_TRUE(outside) << outside.error();
  EXPECT_EQ(to_json(*outside), R"({"repository":false})");

  test::GitRepo repo = sandbox.repo("real");
  // A git program that does not exist gives the same answer as a folder without a repository.
  auto missing = project_changes(repo.root().native(), "/nonexistent/git");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(to_json(*missing), R"({"repository":false})");

  // A relative project path, by contrast, is an error.
  EXPECT_FALSE(project_changes("relative/path"));
}

TEST(GitChanges, StatusLettersAreMatchedInOrder) {
  struct Case {
    char x, y;
    std::string_view letter;
  };
  // The pairs overlap, so the order of the rules decides. DD and AA are conflicts before they are
  // a deletion or an addition, AM is A although its second letter is M, and MD is M while a lone D
  // in the second place is D. C has no letter of its own and ends as M.
  for (const Case& c : std::initializer_list<Case>{{'?', '?', "?"},
                                                   {'D', 'D', "U"},
                                                   {'A', 'A', "U"},
                                                   {'U', 'D', "U"},
                                                   {'A', 'M', "A"},
                                                   {' ', 'D', "D"},
                                                   {'R', ' ', "R"},
                                                   {'M', 'D', "M"},
                                                   {' ', 'M', "M"},
                                                   {'C', ' ', "M"}}) {
    EXPECT_EQ(status_letter(c.x, c.y), c.letter) << c.x << c.y;
  }
}

TEST(GitChanges, NumstatKeepsTabsInPathsAndUnknownCountsStayUnknown) {
  LineCountMap counts;
  using namespace std::string_literals;
  // A record is additions, tab, deletions, tab, path, NUL. Only the first two tabs separate
  // fields; later ones belong to the path. The s suffix keeps the NULs inside the literal.
  add_numstat("1\t2\ta\tb.txt\0-\t-\tbin\0"s, counts);
  // The literal is split after the first NUL because \0 followed by the digit 5 would be read as
  // one octal escape. The last two records, one without tabs and one empty, must be skipped.
  add_numstat(
      "3\t4\ta\tb.txt\0"
      "5\t6\tbin\0bad\0\0"s,
      counts);
  // Counts add up over calls on the same map: 1 + 3 additions and 2 + 4 deletions.
  EXPECT_EQ(counts.at("a\tb.txt").additions, 4u);
  EXPECT_EQ(counts.at("a\tb.txt").deletions, 6u);
  // Once a count is unknown, the later 5 and 6 do not make it known.
  EXPECT_FALSE(counts.at("bin").additions);
  EXPECT_FALSE(counts.at("bin").deletions);
  EXPECT_EQ(counts.size(), 2u);
}

}  // namespace
}  // namespace zendrik::workbench
