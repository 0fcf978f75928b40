// One file's diff, its hunks staged, unstaged and reverted, whole-file
// staging and discarding, over real repositories; every change checked
// against what git itself reports afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "workbench/file_actions.h"
#include "workbench/file_diff.h"
#include "workbench/git_process.h"
#include "workbench/paths.h"

namespace zendrik::workbench {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// The diff cut at its "@@" header lines, as the interface does.
std::vector<std::string> hunks_of(std::string_view diff) {
  // Everything before the first header line, such as the file names, is dropped. Each piece keeps
  // its own header and its line feeds, so it can be sent back as it is.
  std::vector<std::string> hunks;
  std::size_t at = 0;
  while (at < diff.size()) {
    std::size_t feed = diff.find('\n', at);
    // A last line without a line feed runs to the end of the text, which also ends the loop.
    const std::size_t next = feed == std::string_view::npos ? diff.size() : feed + 1;
    const std::string_view line = diff.substr(at, next - at);
    if (line.starts_with("@@")) {
      hunks.emplace_back(line);
    } else if (!hunks.empty()) {
      hunks.back() += line;
    }
    at = next;
  }
  return hunks;
}

// Lines are numbered from 1, so a changed number of 0 matches none and stands for no change.
std::string numbered_lines(int count, int changed_a = 0, int changed_b = 0, int changed_c = 0) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += (i == changed_a || i == changed_b || i == changed_c) ? "changed " : "line ";
    text += std::to_string(i) + "\n";
  }
  return text;
}

class GitFiles : public ::testing::Test {
 protected:
  std::string root() const { return repo_.root().native(); }
  // A file that cannot be opened reads as an empty string, so tests of removal ask the file system
  // instead.
  std::string read(std::string_view relative) const {
    std::string out;
    std::ifstream in(repo_.root() / relative, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), {});
    return out;
  }
  // An ASSERT cannot be used in a function that returns a value. On failure this records the error
  // and returns an empty object, on which a later at() throws.
  json::object diff(std::string_view file) const {
    auto answer = project_file_diff(root(), file);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : json::object{};
  }

  // Must stay declared before the repository, whose initializer uses it.
  test::GitSandbox sandbox_;
  test::GitRepo repo_ = sandbox_.repo("files");
};

TEST_F(GitFiles, HunksGoInAndOutOfTheIndexAndTheWorkingTree) {
  // Each pass ends with a commit, so the next name starts from a clean repository.
  for (const std::string name : {"plain.txt", "tab\tname.txt", "отчёт с пробелом.txt"}) {
    SCOPED_TRACE(name);
    repo_.write(name, numbered_lines(40));
    repo_.commit("base " + name);
    repo_.write(name, numbered_lines(40, 2, 20, 38));

    const json::object shown = diff(name);
    const auto hunks = hunks_of(shown.at("diff").as_string());
    ASSERT_EQ(hunks.size(), 3u) << shown.at("diff").as_string();

    // Each change replaces one line with one line, so line numbers do not shift and the middle
    // hunk, staged alone, reads the same in git's own staged diff.
    ASSERT_TRUE(project_apply_hunk(root(), name, hunks[1], "stage"));
    EXPECT_EQ(hunks_of(repo_.cached_diff(name)), std::vector<std::string>{hunks[1]});
    EXPECT_EQ(diff(name).at("staged").as_string(), repo_.cached_diff(name));

    ASSERT_TRUE(project_apply_hunk(root(), name, hunks[1], "unstage"));
    EXPECT_EQ(repo_.cached_diff(name), "");

    // The interface may send a hunk without its last line feed.
    std::string first = hunks[0];
    first.pop_back();
    ASSERT_TRUE(project_apply_hunk(root(), name, first, "revert"));
    EXPECT_EQ(read(name), numbered_lines(40, 0, 20, 38));
    repo_.commit("done " + name);
  }
}

TEST_F(GitFiles, HunkTextAndActionAreCheckedBeforeGitRuns) {
  struct Case {
    std::string_view hunk;
    std::string_view action;
    std::string_view error;
  };
  repo_.write("a.txt", "a\n");
  repo_.commit("base");
  // The fourth row is wrong in both ways and must report the hunk, which shows that the hunk is
  // checked before the action. Action names are case-sensitive, so Stage is unknown.
  for (const Case& c : std::initializer_list<Case>{
           {"", "stage", kBadHunk},
           {"@@ -1 +1\n-a\n+b\n", "stage", kBadHunk},
           {"@@ -1 +1 @@\n-a\n*b\n", "stage", kBadHunk},
           {"@@ -1 +1\n-a\n", "Stage", kBadHunk},
           {"@@@", "stage", kBadHunk},
           {"@@ -1 +1 @@\n-a\n+b\n", "Stage", kUnknownAction},
           {"@@ -1 +1 @@\n-a\n+b\n", "commit", kUnknownAction},
       }) {
    auto applied = project_apply_hunk(root(), "a.txt", c.hunk, c.action);
    ASSERT_FALSE(applied) << c.hunk;
    EXPECT_EQ(applied.error(), c.error) << c.hunk;
  }
  // The hunk is well formed, but the line it removes is not in the file, so the refusal comes from
  // applying it. The error must carry more text after the fixed prefix.
  auto refused = project_apply_hunk(root(), "a.txt", "@@ -1 +1 @@\n-zzz\n+b\n", "stage");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(kApplyFailed)) << refused.error();
  EXPECT_GT(refused.error().size(), kApplyFailed.size());
  // A path that climbs out of the repository is refused for its name.
  auto escaping = project_apply_hunk(root(), "../a.txt", "@@ -1 +1 @@\n", "stage");
  ASSERT_FALSE(escaping);
  EXPECT_EQ(escaping.error(), kBadRepoFile);
}

TEST_F(GitFiles, WholeFileStagingBothWays) {
  repo_.write("a.txt", "a\n");
  repo_.commit("base");
  repo_.write("a.txt", "b\n");
  ASSERT_TRUE(project_stage_file(root(), "a.txt", true));
  EXPECT_NE(repo_.cached_diff("a.txt"), "");
  ASSERT_TRUE(project_stage_file(root(), "a.txt", false));
  EXPECT_EQ(repo_.cached_diff("a.txt"), "");
  // Unstaging touches the index alone; the edit stays on disk.
  EXPECT_EQ(read("a.txt"), "b\n");

  fs::remove(repo_.root() / "a.txt");
  // Staging a path that is gone from disk must record the deletion rather than fail on the missing
  // file.
  ASSERT_TRUE(project_stage_file(root(), "a.txt", true));
  EXPECT_EQ(repo_.git({"diff", "--cached", "--name-status"}), "D\ta.txt\n");
}

TEST_F(GitFiles, UnstagingWithoutCommitsLeavesTheFileUntracked) {
  repo_.write("new.txt", "n\n");
  ASSERT_TRUE(project_stage_file(root(), "new.txt", true));
  EXPECT_EQ(repo_.git({"status", "--porcelain"}), "A  new.txt\n");
  // There is no commit to restore the index entry from, so the entry has to be dropped while the
  // file stays on disk.
  ASSERT_TRUE(project_stage_file(root(), "new.txt", false));
  EXPECT_EQ(repo_.git({"status", "--porcelain"}), "?? new.txt\n");
}

TEST_F(GitFiles, RevertThrowsEachKindOfChangeAway) {
  repo_.write("kept.txt", "committed\n");
  repo_.write("folder/inside.txt", "x\n");
  repo_.commit("base");

  repo_.write("kept.txt", "edited\n");
  ASSERT_TRUE(project_revert_file(root(), "kept.txt"));
  EXPECT_EQ(read("kept.txt"), "committed\n");

  repo_.write("added.txt", "added\n");
  repo_.git({"add", "added.txt"});
  // The last commit has no such file, so reverting must take it out of the index and off the disk.
  // The empty status below confirms both.
  ASSERT_TRUE(project_revert_file(root(), "added.txt"));
  EXPECT_FALSE(fs::exists(repo_.root() / "added.txt"));
  EXPECT_EQ(repo_.git({"status", "--porcelain"}), "");

  repo_.write("loose.txt", "loose\n");
  ASSERT_TRUE(project_revert_file(root(), "loose.txt"));
  EXPECT_FALSE(fs::exists(repo_.root() / "loose.txt"));

  // Discarding a new link removes the link, never the file it leads to.
  repo_.link("link-to-kept", "kept.txt");
  repo_.link("dangling", "missing");
  repo_.link("link-to-folder", "folder");
  for (const char* link : {"link-to-kept", "dangling", "link-to-folder"}) {
    ASSERT_TRUE(project_revert_file(root(), link)) << link;
    // Asks about the link itself. A plain existence check follows links and would say the dangling
    // one is gone even if it were still there.
    EXPECT_FALSE(fs::is_symlink(repo_.root() / link)) << link;
  }
  EXPECT_EQ(read("kept.txt"), "committed\n");
  EXPECT_TRUE(fs::exists(repo_.root() / "folder/inside.txt"));

  repo_.write("untracked-folder/x.txt", "x\n");
  // Folders are refused whether or not git tracks their files, while a link to a folder was
  // accepted above. The files inside must survive the refusal.
  for (const char* folder : {"untracked-folder", "folder"}) {
    auto refused = project_revert_file(root(), folder);
    ASSERT_FALSE(refused) << folder;
    EXPECT_EQ(refused.error(), kIsFolder);
  }
  EXPECT_TRUE(fs::exists(repo_.root() / "untracked-folder/x.txt"));
  EXPECT_TRUE(fs::exists(repo_.root() / "folder/inside.txt"));
}

TEST_F(GitFiles, WildcardNamesActOnlyOnThemselves) {
  // Read as patterns, the first three names would also match ab.txt, and the first two a1.txt as
  // well.
  const std::vector<std::string> names{"a*.txt", "ab.txt", "a?.txt", "a[b].txt", "a1.txt"};
  for (const auto& name : names) repo_.write(name, "one\n");
  repo_.commit("base");
  for (const auto& name : names) repo_.write(name, "two\n");

  for (const std::string star : {"a*.txt", "a?.txt", "a[b].txt"}) {
    SCOPED_TRACE(star);
    const std::string shown(diff(star).at("diff").as_string());
    EXPECT_EQ(shown.find("ab.txt"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("a1.txt"), std::string::npos) << shown;
    ASSERT_TRUE(project_stage_file(root(), star, true));
    // With -z git ends each name with a NUL and quotes nothing, so this equality means exactly one
    // staged name.
    EXPECT_EQ(repo_.git({"diff", "--cached", "--name-only", "-z"}), star + '\0');
    ASSERT_TRUE(project_stage_file(root(), star, false));
    // Unstaged first and then reverted, so the index is empty again for the next name.
    ASSERT_TRUE(project_revert_file(root(), star));
    EXPECT_EQ(read(star), "one\n");
    EXPECT_EQ(read("ab.txt"), "two\n");
    EXPECT_EQ(read("a1.txt"), "two\n");
  }
}

TEST_F(GitFiles, UntrackedFilesShowAsAddedLines) {
  repo_.write("three.txt", "one\r\ntwo\nthree");
  // The carriage return is dropped, and the last line gains the line feed it lacked. An untracked
  // file's answer has no staged member.
  EXPECT_EQ(to_json(diff("three.txt")),
            R"({"binary":false,"diff":"@@ новый файл @@\n+one\n+two\n+three\n",)"
            R"("truncated":false,"untracked":true})");

  std::string nul(100, 'x');
  // 7999 % 100 is 99, the last byte of this short file.
  nul[7999 % 100] = '\0';
  repo_.write("nul.bin", nul);
  EXPECT_EQ(to_json(diff("nul.bin")), R"({"binary":true,"diff":"","truncated":false})");

  std::string big;
  while (big.size() <= kDiffLimit + 100) big += "0123456789abcdef\n";
  repo_.write("big.txt", big);
  const json::object cut = diff("big.txt");
  EXPECT_EQ(cut.at("truncated"), true);
  const std::string shown(cut.at("diff").as_string());
  // 819,200 bytes hold 48,188 whole lines of 17 bytes and the start of one
  // more, which is shown as far as it got.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1 + 48'189);
  // The whole lines take 48,188 * 17 = 819,196 bytes, which leaves four, 0123, for the last line.
  EXPECT_TRUE(shown.ends_with("\n+0123\n")) << shown.substr(shown.size() - 40);
}

TEST_F(GitFiles, UnbornFileShowsStagedThenUnstagedParts) {
  repo_.write("first.txt", "a\n");
  repo_.git({"add", "first.txt"});
  repo_.write("first.txt", "a\nb\n");
  const json::object shown = diff("first.txt");
  // The staged lines already lead the main diff, so they are not given a second time here.
  EXPECT_EQ(shown.at("staged"), "");
  const std::string staged_part = repo_.cached_diff();
  const std::string unstaged_part = repo_.git({"diff", "--no-color"});
  EXPECT_NE(staged_part, "");
  EXPECT_NE(unstaged_part, "");
  EXPECT_EQ(shown.at("diff").as_string(), staged_part + unstaged_part);
}

TEST_F(GitFiles, BinaryFilesAreMarked) {
  repo_.write("image.bin", std::string("\0\1\2", 3));
  repo_.commit("base");
  repo_.write("image.bin", std::string("\0\3\4", 3));
  const json::object shown = diff("image.bin");
  EXPECT_EQ(shown.at("binary"), true);
  // The leading line feed in the search means the words must start a line of the diff.
  EXPECT_NE(shown.at("diff").as_string().find("\nBinary files "), json::string::npos);
}

TEST_F(GitFiles, LongDiffsAreCutOnACharacterBoundary) {
  repo_.write("long.txt", "base\n");
  repo_.commit("base");
  const auto full_diff = [&] {
    return repo_.git({"diff", "HEAD", "--no-color", "--", "long.txt"});
  };
  repo_.write("long.txt", "base\n\n");
  // Each letter put on the added line makes the diff one byte longer, so a line of kDiffLimit -
  // bare letters lands exactly on the limit. Were bare 150, that would be 819,050 letters.
  const std::size_t bare = full_diff().size();  // the diff around one empty added line

  repo_.write("long.txt", "base\n" + std::string(kDiffLimit - bare, 'x') + "\n");
  ASSERT_EQ(full_diff().size(), kDiffLimit);
  json::object whole = diff("long.txt");
  EXPECT_EQ(whole.at("truncated"), false);
  // Compared as a plain truth value, so that a failure does not print two texts of this size.
  EXPECT_TRUE(whole.at("diff").as_string() == full_diff());

  // Two-byte letters from the limit on: the limit falls inside one.
  repo_.write("long.txt", "base\n" + std::string(kDiffLimit - bare, 'x') + "яяяя\n");
  const std::string full = full_diff();
  ASSERT_GT(full.size(), kDiffLimit);
  json::object cut = diff("long.txt");
  EXPECT_EQ(cut.at("truncated"), true);
  // The letters x now end one byte short of the limit, so the first two-byte letter has one byte
  // inside and one outside. The cut must step back and drop that letter whole.
  EXPECT_EQ(cut.at("diff").as_string().size(), kDiffLimit - 1);
  EXPECT_TRUE(cut.at("diff").as_string() == full.substr(0, kDiffLimit - 1));
  EXPECT_TRUE(platform::is_valid_utf8(cut.at("diff").as_string()));
}

// The staged part goes along whole up to the limit and is left out past
// it, never cut: a staged diff exactly at the limit, then one byte over.
TEST_F(GitFiles, AStagedPartPastTheLimitIsLeftOutNotCut) {
  repo_.write("staged.txt", "base\n");
  repo_.commit("base");
  // Writes and stages the text, then returns git's own staged diff as the measure.
  const auto stage = [&](const std::string& text) {
    repo_.write("staged.txt", text);
    repo_.git({"add", "staged.txt"});
    return repo_.cached_diff("staged.txt");
  };
  const std::size_t bare = stage("base\n\n").size();  // one empty added line
  for (const std::size_t over : {0, 1}) {
    const std::string staged = stage("base\n" + std::string(kDiffLimit - bare + over, 'x') + "\n");
    ASSERT_EQ(staged.size(), kDiffLimit + over);
    const json::object shown = diff("staged.txt");
    // At the limit the staged part comes back complete; one byte over, it is empty and the answer
    // is marked as truncated.
    EXPECT_TRUE(shown.at("staged").as_string() == (over == 0 ? staged : "")) << over;
    EXPECT_EQ(shown.at("truncated"), over == 1) << over;
  }
}

// A git that ends without reading its input: feeding it fails with the
// write's error instead of passing for a run that took the whole patch.
// The input is far larger than a pipe holds, so the write that fails comes
// after the program has gone, whatever the timing.
TEST(RunGit, InputTheProgramNeverReadsFailsWithTheWriteError) {
  const test::TempDir dir;
  // The script closes its input, prints a word and ends, so without the write error it would look
  // like a good run.
  const fs::path program = dir.write("git", "#!/bin/sh\nexec 0<&-\necho ended\n");
  fs::permissions(program, fs::perms::owner_all);
  const std::string patch(4 << 20, 'p');
  const auto ran = run_git(program, dir.path(), {"apply", "--cached", "-"},
                           GitOptions{.capture_stderr = true, .input = patch});
  ASSERT_FALSE(ran) << "ran with " << (ran ? ran->out : "");
  // The program did start, which sets this failure apart from a git that could not be run at all.
  EXPECT_TRUE(ran.error().started);
  EXPECT_EQ(ran.error().text, platform::os_error_text(EPIPE));
}

TEST_F(GitFiles, HunkPatchesQuoteNamesAsGitDoes) {
  // Blanks and letters outside ASCII leave the name unquoted.
  EXPECT_EQ(hunk_patch("with blank отчёт.txt", "@@ -1 +1 @@\n"),
            "diff --git a/with blank отчёт.txt b/with blank отчёт.txt\n"
            "--- a/with blank отчёт.txt\n+++ b/with blank отчёт.txt\n@@ -1 +1 @@\n");
  // A tab, a double quote or a backslash puts the whole name, prefix included, in quotes with
  // escapes. The hunk comes without its last line feed and the patch must supply it.
  EXPECT_EQ(hunk_patch("tab\tname\"q\\.txt", "@@ -1 +1 @@"),
            "diff --git \"a/tab\\tname\\\"q\\\\.txt\" \"b/tab\\tname\\\"q\\\\.txt\"\n"
            "--- \"a/tab\\tname\\\"q\\\\.txt\"\n+++ \"b/tab\\tname\\\"q\\\\.txt\"\n@@ -1 +1 @@\n");
}

}  // namespace
}  // namespace zendrik::workbench
