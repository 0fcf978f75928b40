// A downloaded repository whose own settings name programs: colours
// forced, no diff prefixes, an external diff, an fsmonitor, a textconv
// driver and a post-checkout hook, each program leaving a marker. Every
// command answers as it does for the same content without those settings,
// and no marker appears.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "support/git_fixture.h"
#include "workbench/changes.h"
#include "workbench/file_actions.h"
#include "workbench/file_diff.h"
#include "workbench/git_status.h"

namespace zendrik::workbench {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

void fill(const test::GitRepo& repo) {
  repo.write(".gitattributes", "*.txt diff=conv\n");
  repo.write("a.txt", "one\ntwo\nthree\n");
  repo.write("b.txt", "b\n");
  repo.commit("base");
  repo.write("a.txt", "one\n2\nthree\n");
  repo.write("b.txt", "b\nb\n");
  repo.git({"add", "b.txt"});
  repo.write("new.txt", "n\n");
}

// The answer with the repository's own folder written as ROOT.
std::string neutral(const json::object& answer, const fs::path& root) {
  std::string text = to_json(answer);
  const std::string quoted = root.native();
  // Each replacement removes one occurrence of the folder, so searching again from the start comes
  // to an end.
  for (std::size_t at; (at = text.find(quoted)) != std::string::npos;)
    text.replace(at, quoted.size(), "ROOT");
  return text;
}

class HostileRepository : public ::testing::Test {
 protected:
  void SetUp() override {
    fill(plain_);
    fill(hostile_);
    // Has to come after the filling. The git commands in fill would otherwise run under these
    // settings and could leave markers themselves.
    sandbox_.make_hostile(hostile_, markers_);
  }
  // Runs after each test, so a marker fails the test even when its answers were right.
  void TearDown() override {
    for (const auto& entry : fs::directory_iterator(markers_))
      ADD_FAILURE() << "a repository's program ran: " << entry.path().filename();
  }

  test::GitSandbox sandbox_;
  fs::path markers_ = sandbox_.folder("markers");
  test::GitRepo plain_ = sandbox_.repo("plain");
  test::GitRepo hostile_ = sandbox_.repo("hostile");
};

TEST_F(HostileRepository, ReadingAnswersAsForAPlainRepository) {
  // Runs one query on both repositories and compares the answers as text, with the differing
  // folders made equal first.
  const auto same = [&](const auto& query) {
    auto a = query(plain_.root().native());
    auto b = query(hostile_.root().native());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(neutral(*a, plain_.root()), neutral(*b, hostile_.root()));
  };
  same([](const std::string& root) { return project_changes(root); });
  for (const char* file : {"a.txt", "b.txt", "new.txt"}) {
    SCOPED_TRACE(file);
    same([&](const std::string& root) { return project_file_diff(root, file); });
  }
  same([](const std::string& root) { return project_git_status(root); });
  same([](const std::string& root) { return project_git_log(root, std::nullopt); });
}

TEST_F(HostileRepository, ChangingRunsNoProgramOfTheRepository) {
  const std::string root = hostile_.root().native();
  auto shown = project_file_diff(root, "a.txt");
  ASSERT_TRUE(shown) << shown.error();
  const std::string diff(shown->at("diff").as_string());
  // The file has a single changed place, so everything from the first header line on is one hunk.
  const std::string hunk = diff.substr(diff.find("@@"));
  ASSERT_TRUE(project_apply_hunk(root, "a.txt", hunk, "stage"));
  // Puts the index back as it was, so the steps after it start from the state fill left.
  ASSERT_TRUE(project_apply_hunk(root, "a.txt", hunk, "unstage"));
  ASSERT_TRUE(project_stage_file(root, "new.txt", true));
  ASSERT_TRUE(project_stage_file(root, "new.txt", false));
  ASSERT_TRUE(project_revert_file(root, "a.txt"));
  // This edit was staged, unlike the one in a.txt. After both reverts only the untracked file may
  // remain.
  ASSERT_TRUE(project_revert_file(root, "b.txt"));
  // This is the test's own git run and would obey the repository's fsmonitor setting, so it is
  // switched off here to keep the check from leaving a marker.
  EXPECT_EQ(hostile_.git({"-c", "core.fsmonitor=false", "status", "--porcelain"}), "?? new.txt\n");
}

}  // namespace
}  // namespace zendrik::workbench
