// The repository summary, history and first commit over real repositories,
// the runners' answers when git fails or is missing, and the eight commands
// through the command table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <boost/json/object.hpp>

#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "support/git_fixture.h"
#include "support/scoped_env.h"
#include "workbench/changes.h"
#include "workbench/commands.h"
#include "workbench/git_process.h"
#include "workbench/git_status.h"
#include "workbench/paths.h"

namespace zendrik::workbench {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr std::string_view kMissingGit = "/nonexistent/zendrik-git";

json::object status_of(const fs::path& dir) {
  auto answer = project_git_status(dir.native());
  EXPECT_TRUE(answer) << answer.error();
  return answer ? *answer : json::object{};
}

TEST(GitStatus, DistanceToTheUpstream) {
  test::GitSandbox sandbox;
  struct Case {
    int ahead, behind;
    bool tracking;
    json::value want_ahead, want_behind;
    bool upstream;
  };
  for (const Case& c : std::initializer_list<Case>{{2, 1, true, 2, 1, true},
                                                   {0, 0, true, 0, 0, true},
                                                   {1, 0, false, nullptr, nullptr, false}}) {
    const std::string name = "pair" + std::to_string(c.ahead) + std::to_string(c.tracking);
    const auto pair = sandbox.remote_pair(name, c.ahead, c.behind, c.tracking);
    const json::object status = status_of(pair.clone.root());
    EXPECT_EQ(status.at("ahead"), c.want_ahead) << name;
    EXPECT_EQ(status.at("behind"), c.want_behind) << name;
    EXPECT_EQ(status.at("upstream"), c.upstream) << name;
    EXPECT_EQ(status.at("branch"), "main");
    EXPECT_EQ(status.at("remote"), json::value(pair.remote.native()));
  }
}

TEST(GitStatus, BranchCountsAndRemote) {
  test::GitSandbox sandbox;
  test::GitRepo repo = sandbox.repo("status");
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  const std::string head = repo.commit("base");
  repo.write("a.txt", "changed\n");
  repo.git({"rm", "--quiet", "b.txt"});
  repo.write("new/one.txt", "1\n");
  repo.write("new/two.txt", "2\n");
  repo.write("loose.txt", "l\n");

  EXPECT_EQ(to_json(status_of(repo.root() / "new")),
            R"({"ahead":null,"behind":null,"branch":"main","changed":2,"detached":false,)"
            R"("remote":null,"repository":true,"root":)" +
                to_json_string(repo.root().native()) + R"(,"untracked":2,"upstream":false})");

  repo.git({"checkout", "--quiet", "--detach"});
  json::object detached = status_of(repo.root());
  EXPECT_EQ(detached.at("detached"), true);
  EXPECT_EQ(detached.at("branch").as_string(),
            head.substr(0, detached.at("branch").as_string().size()));
  EXPECT_GE(detached.at("branch").as_string().size(), 7u);

  repo.git({"remote", "add", "origin", "https://ghp_secret123@github.com/o/r.git"});
  EXPECT_EQ(status_of(repo.root()).at("remote"), "https://github.com/o/r.git");
}

TEST(GitStatus, TokensLeaveOnlyHttpUrls) {
  struct Case {
    std::string_view url, shown;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"https://tok@github.com/o/r.git", "https://github.com/o/r.git"},
                                   {"HTTP://user:pass@host:8080/r", "HTTP://host:8080/r"},
                                   {"https://host/path@v1", "https://host/path@v1"},
                                   {"git@github.com:o/r.git", "git@github.com:o/r.git"},
                                   {"ssh://git@host/r.git", "ssh://git@host/r.git"},
                                   {"/srv/remote.git", "/srv/remote.git"}}) {
    EXPECT_EQ(without_url_user(c.url), c.shown) << c.url;
  }
}

TEST(GitStatus, PathsAndPlacesWithoutARepository) {
  test::GitSandbox sandbox;
  const fs::path plain = sandbox.folder("plain");
  std::ofstream(plain / "file.txt") << "x";
  EXPECT_EQ(project_git_status("relative").error(), kProjectNotAbsolute);
  EXPECT_EQ(project_git_log((plain / "file.txt").native(), std::nullopt).error(), kProjectNotFound);
  EXPECT_EQ(to_json(status_of(plain)), R"({"repository":false})");
  EXPECT_EQ(to_json(*project_git_log(plain.native(), std::nullopt)),
            R"({"commits":[],"repository":false})");

  test::GitRepo unborn = sandbox.repo("unborn");
  EXPECT_EQ(
      to_json(*project_git_log(unborn.root().native(), 5)),
      R"({"commits":[],"repository":true,"root":)" + to_json_string(unborn.root().native()) + "}");
}

TEST(GitLog, LimitIsBounded) {
  test::GitSandbox sandbox;
  test::GitRepo repo = sandbox.long_history("long", 2001);
  struct Case {
    std::optional<std::uint64_t> limit;
    std::size_t count;
  };
  for (const Case& c :
       std::initializer_list<Case>{{std::nullopt, 300}, {0, 1}, {5, 5}, {5000, 2000}}) {
    auto log = project_git_log(repo.root().native(), c.limit);
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(log->at("commits").as_array().size(), c.count);
  }
  auto one = project_git_log(repo.root().native(), 1);
  EXPECT_EQ(one->at("commits").as_array().at(0).at("subject"), "commit 2001");
}

TEST(GitLog, CommitsWithTheirFiles) {
  test::GitSandbox sandbox;
  test::GitRepo repo = sandbox.repo("log");
  repo.write("old name.txt", "content that stays\nacross the rename\n");
  repo.commit("first");
  repo.git({"mv", "old name.txt", "new name.txt"});
  repo.write("отчёт.txt", "о\n");
  repo.write("tab\tname.txt", "t\n");
  repo.write("quote\"name.txt", "q\n");
  repo.commit("second\x1fwith a unit separator");
  repo.git({"checkout", "--quiet", "-b", "side"});
  repo.write("side.txt", "s\n");
  repo.commit("side");
  repo.git({"checkout", "--quiet", "main"});
  repo.git({"merge", "--quiet", "--no-ff", "--no-edit", "-m", "the merge", "side"});

  auto log = project_git_log(repo.root().native(), std::nullopt);
  ASSERT_TRUE(log) << log.error();
  const auto& commits = log->at("commits").as_array();
  ASSERT_EQ(commits.size(), 3u) << to_json(*log);  // the merge is left out
  const json::value* found = nullptr;
  for (const auto& commit : commits) {
    EXPECT_NE(commit.at("subject"), "the merge");
    if (commit.at("subject") == "second\x1fwith a unit separator") found = &commit;
  }
  ASSERT_NE(found, nullptr) << to_json(*log);
  const json::object& second = found->as_object();
  EXPECT_EQ(second.at("author"), "Тест Тестов");
  EXPECT_EQ(second.at("email"), "test@example.com");
  EXPECT_EQ(second.at("authoredAt"), "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(second.at("committedAt"), "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(second.at("sha").as_string().size(), 40u);
  EXPECT_TRUE(second.at("sha").as_string().starts_with(second.at("short").as_string()));
  EXPECT_EQ(to_json(second.at("files")),
            R"([{"path":"new name.txt","status":"A"},{"path":"old name.txt","status":"D"},)"
            R"({"path":"quote\"name.txt","status":"A"},{"path":"tab\tname.txt","status":"A"},)"
            R"({"path":"отчёт.txt","status":"A"}])");
}

TEST(GitInit, RefusesHomeAndStartsRepositories) {
  test::GitSandbox sandbox;
  test::GitRepo existing = sandbox.repo("existing");
  fs::create_directories(existing.root() / "inner");
  EXPECT_EQ(to_json(*project_git_init((existing.root() / "inner").native())),
            R"({"committed":false,"initialized":false})");

  const fs::path home = sandbox.folder("user-home");
  {
    test::ScopedEnv env("HOME", home.native() + "//./");
    EXPECT_EQ(project_git_init(home.native()).error(), kHomeFolderRefused);
  }
  if (!git_output("/", {"rev-parse", "--show-toplevel"})) {
    EXPECT_EQ(project_git_init("/").error(), kHomeFolderRefused);
  }

  // A template whose post-commit hook would leave a marker.
  const fs::path templates = sandbox.folder("templates");
  const fs::path marker = sandbox.home() / "post-commit-ran";
  fs::create_directories(templates / "hooks");
  std::ofstream(templates / "hooks/post-commit")
      << "#!/bin/sh\ntouch '" << marker.native() << "'\n";
  fs::permissions(templates / "hooks/post-commit", fs::perms::owner_all);
  sandbox.set_global("init.templateDir", templates.native());

  const fs::path project = sandbox.folder("project");
  std::ofstream(project / "main.txt") << "main\n";
  EXPECT_EQ(to_json(*project_git_init(project.native())),
            R"({"committed":true,"initialized":true})");
  EXPECT_EQ(test::run_git(project, {"log", "--format=%s"}), "Начальное состояние проекта\n");
  EXPECT_EQ(test::run_git(project, {"ls-files"}), "main.txt\n");
  EXPECT_FALSE(fs::exists(marker));

  sandbox.unset_global("user.email");
  const fs::path anonymous = sandbox.folder("anonymous");
  std::ofstream(anonymous / "main.txt") << "main\n";
  EXPECT_EQ(to_json(*project_git_init(anonymous.native())),
            R"({"committed":false,"initialized":true})");
  EXPECT_EQ(test::run_git(anonymous, {"ls-files"}), "");

  const fs::path empty = sandbox.folder("empty");
  sandbox.set_global("user.email", "test@example.com");
  EXPECT_EQ(to_json(*project_git_init(empty.native())),
            R"({"committed":false,"initialized":true})");
}

TEST(GitRunners, FailuresAndAMissingProgram) {
  test::GitSandbox sandbox;
  test::GitRepo repo = sandbox.repo("runners");
  repo.write("a.txt", "a\n");
  repo.commit("base");

  auto quiet = git_run(repo.root(), {"rev-parse", "--verify", "--quiet", "nothing"});
  EXPECT_EQ(quiet.error(), kGitFailed);
  EXPECT_EQ(git_init_step(repo.root(), {"rev-parse", "--verify", "--quiet", "nothing"}).error(),
            "");
  auto loud = git_run(repo.root(), {"checkout", "no-such-branch"});
  EXPECT_TRUE(loud.error().starts_with("error: pathspec")) << loud.error();
  EXPECT_FALSE(git_output(repo.root(), {"rev-parse", "--verify", "--quiet", "nothing"}));
  EXPECT_EQ(git_output(repo.root(), {"rev-parse", "--show-toplevel"}), repo.root().native() + "\n");
  EXPECT_EQ(git_read(repo.root().native(), {"rev-parse", "--show-toplevel"}), repo.root().native());

  auto missing = git_run(repo.root(), {"status"}, std::nullopt, kMissingGit);
  EXPECT_EQ(missing.error(), "git не запустился: No such file or directory (os error 2)");
  EXPECT_FALSE(git_output(repo.root(), {"status"}, kMissingGit));
  EXPECT_FALSE(git_read(repo.root().native(), {"status"}, kMissingGit));
  EXPECT_EQ(project_git_init(sandbox.folder("nogit").native(), kMissingGit).error(), kGitMissing);
  EXPECT_EQ(to_json(*project_git_status(repo.root().native(), kMissingGit)),
            R"({"repository":false})");
  EXPECT_EQ(to_json(*project_git_log(repo.root().native(), 1, kMissingGit)),
            R"({"commits":[],"repository":false})");
  EXPECT_EQ(to_json(*project_changes(repo.root().native(), kMissingGit)),
            R"({"repository":false})");
}

TEST(GitRunners, LargeInputAndOutputFlowTogether) {
  test::GitSandbox sandbox;
  test::GitRepo repo = sandbox.repo("pipes");
  repo.write("a.txt", std::string(4096, 'a'));
  repo.commit("base");
  // Each line in asks for 4 KiB out: writing everything first and reading
  // afterwards would leave both pipes full.
  std::string input;
  for (int i = 0; i < 2'000; ++i) input += "HEAD:a.txt\n";
  auto out = git_run(repo.root(), {"cat-file", "--batch"}, input);
  ASSERT_TRUE(out) << out.error();
  EXPECT_GT(out->size(), 2'000u * 4096u);
}

TEST(GitCommands, AllEightAnswerThroughTheCommandTable) {
  test::GitSandbox sandbox;
  test::GitRepo repo = sandbox.repo("commands");
  repo.write("a.txt", "a\n");
  repo.commit("base");
  repo.write("a.txt", "b\n");
  repo.write("new.txt", "n\n");

  auto built = build_command_table(builtin_catalogue_text(), register_commands);
  ASSERT_TRUE(built) << built.error();
  StateRegistry states;
  HeadlessApp app{states};
  const std::string path = R"({"path":)" + to_json_string(repo.root().native());
  const auto call = [&](std::string_view name, const std::string& rest) {
    return test::dispatch_once(**built, app, name, path + rest + "}");
  };

  Answer changes = call("project_changes", "");
  ASSERT_TRUE(changes.ok) << to_json(changes.value);
  EXPECT_EQ(changes.value.at("total"), 2);
  Answer diff = call("project_file_diff", R"(,"file":"a.txt")");
  ASSERT_TRUE(diff.ok) << to_json(diff.value);
  const std::string text(diff.value.at("diff").as_string());
  const std::string hunk = text.substr(text.find("@@"));
  Answer applied = call("project_apply_hunk", R"(,"file":"a.txt","hunk":)" + to_json_string(hunk) +
                                                  R"(,"action":"stage")");
  ASSERT_TRUE(applied.ok) << to_json(applied.value);
  EXPECT_EQ(applied.value, true);
  Answer staged = call("project_stage_file", R"(,"file":"new.txt","staged":true)");
  EXPECT_EQ(staged.value, true);
  Answer reverted = call("project_revert_file", R"(,"file":"a.txt")");
  EXPECT_EQ(reverted.value, true);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "A  new.txt\n");
  Answer status = call("project_git_status", "");
  EXPECT_EQ(status.value.at("changed"), 1);
  Answer log = call("project_git_log", R"(,"limit":null)");
  EXPECT_EQ(log.value.at("commits").as_array().size(), 1u);
  Answer init = call("project_git_init", "");
  EXPECT_EQ(to_json(init.value), R"({"committed":false,"initialized":false})");
  Answer refused = call("project_apply_hunk", R"(,"file":"a.txt","hunk":"x","action":"stage")");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value.as_string(), "неверный фрагмент изменений");
}

}  // namespace
}  // namespace zendrik::workbench
