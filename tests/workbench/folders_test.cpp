// Listing and making folders over a real project tree, the main-window
// gate of filesystem_make_dir and the Documents folder.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/app_context.h"
#include "lib/json.h"
#include "support/project_tree.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "workbench/beneath.h"
#include "workbench/folders.h"
#include "workbench/paths.h"

namespace zendrik::workbench {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// "name:dir:size" of each entry, in the listing's order.
std::vector<std::string> summary(const json::array& entries) {
  std::vector<std::string> out;
  for (const json::value& entry : entries) {
    const json::object& e = entry.as_object();
    out.push_back(std::string(e.at("name").as_string()) + ":" +
                  (e.at("dir").as_bool() ? "d" : "-") + ":" +
                  (e.at("size").is_null() ? "null" : to_json(e.at("size"))));
  }
  return out;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class Folders : public ::testing::Test {
 protected:
  std::string root() const { return tree_.root().string(); }
  test::ProjectTree tree_;
};

TEST_F(Folders, ListsOwnEntriesFoldersFirstByUnicodeLowerCase) {
  for (const char* folder : {"order/Zeta", "order/alpha"})
    fs::create_directories(tree_.root() / folder);
  tree_.write("order/beta.txt", "b");
  tree_.write("order/Alpha.md", "aa");
  auto order = project_list_dir(root(), "order");
  ASSERT_TRUE(order) << order.error();
  EXPECT_EQ(summary(*order), (std::vector<std::string>{"alpha:d:null", "Zeta:d:null",
                                                       "Alpha.md:-:2", "beta.txt:-:1"}));
  EXPECT_EQ(to_json((*order)[2]),
            R"({"dir":false,"name":"Alpha.md","path":"order/Alpha.md","size":2})");

  auto top = project_list_dir(root(), "  ");
  ASSERT_TRUE(top) << top.error();
  const std::vector<std::string> listed = summary(*top);
  const auto has = [&](const std::string& row) {
    return std::find(listed.begin(), listed.end(), row) != listed.end();
  };
  EXPECT_TRUE(has(".gitignore:-:7"));
  EXPECT_FALSE(has(".git:d:null"));
  EXPECT_TRUE(has("link-dir:-:null"));  // a link to a folder is no folder here
  EXPECT_TRUE(has("fifo:-:null"));
  EXPECT_TRUE(has("dangling:-:null"));
  EXPECT_TRUE(has("bad\xEF\xBF\xBD name:-:4"));
  EXPECT_TRUE(has("Документы:d:null"));
  EXPECT_TRUE(has("with blank.txt:-:6"));
  EXPECT_EQ((*top)[0].as_object().at("path"), (*top)[0].as_object().at("name"));
}

TEST_F(Folders, ListingPathsTargetsAndTheEntryLimit) {
  for (const char* relative : {"src/", "src//", "src"}) {
    auto listed = project_list_dir(root(), relative);
    ASSERT_TRUE(listed) << relative;
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].as_object().at("path"), "src/main.cpp") << relative;
  }
  EXPECT_EQ(project_list_dir(root(), "src/main.cpp").error(), kNotAFolder);
  EXPECT_EQ(project_list_dir(root(), "fifo").error(), kNotAFolder);
  EXPECT_EQ(project_list_dir(root(), "link-out").error(), kOutsideProject);
  EXPECT_EQ(project_list_dir("relative", "").error(), kProjectNotAbsolute);
  fs::create_directories(tree_.root() / "empty");
  EXPECT_EQ(project_list_dir(root(), "empty")->size(), 0u);

  tree_.crowded("many", 2500);
  auto many = project_list_dir(root(), "many");
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ(many->size(), kListLimit);
}

TEST_F(Folders, MakeDirRefusesEscapesAndLinksAndLeavesTheOutsideAlone) {
  const std::vector<std::string> outside_before = names_in(tree_.outside());
  const std::pair<std::string, std::string_view> refused[] = {
      {"../x", kOutsideProject},  {"link-out/x/y", kOutsideProject},
      {"link-dir", kLinkRefused}, {"link-out", kLinkRefused},
      {"dangling", kLinkRefused}, {"/tmp/zendrik-absolute", kOutsideProject},
      {"", kNoFileName},
  };
  for (const auto& [relative, text] : refused)
    EXPECT_EQ(project_make_dir(root(), relative).error(), text) << relative;
  EXPECT_EQ(names_in(tree_.outside()), outside_before);
  EXPECT_FALSE(fs::exists("/tmp/zendrik-absolute"));
  EXPECT_FALSE(fs::exists(tree_.root() / "missing"));
  EXPECT_EQ(project_make_dir(root(), "src/main.cpp").error(), "File exists (os error 17)");

  tree_.link("notes", "docs");
  auto through = project_make_dir(root(), "notes/2024");
  ASSERT_TRUE(through) << through.error();
  EXPECT_EQ(to_json(*through),
            R"({"full":")" + (tree_.root() / "docs/2024").string() + R"(","path":"notes/2024"})");
  EXPECT_TRUE(fs::is_directory(tree_.root() / "docs/2024"));

  for (int round = 0; round < 2; ++round) {
    auto made = project_make_dir(root(), "./a/b/");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->at("path"), "./a/b/");
    EXPECT_EQ(made->at("full").as_string(), (tree_.root() / "a/b").string());
  }
}

Caller caller(std::string label, std::string url) {
  return Caller{label, label, std::move(url)};
}

TEST(FilesystemMakeDir, OnlyTheMainWindowOnTheInterfacePage) {
  test::TempDir dir;
  const std::pair<Caller, std::string_view> refused[] = {
      {caller("settings", "app://localhost/index.html"), kMainWindowOnly},
      {caller("main", "app://user@localhost/index.html"), kMainWindowOnly},
      {caller("main", "http://app.localhost:1420/"), kMainWindowOnly},
      {caller("main", "https://app.localhost/"), kMainWindowOnly},
      {caller("main", "app://example.com/"), kMainWindowOnly},
      {caller("main", "not a url"), kMainWindowOnly},
      {caller("main", ""), kWindowUnverified},
  };
  const std::string target = (dir.path() / "made").string();
  for (const auto& [who, text] : refused)
    EXPECT_EQ(filesystem_make_dir(who, target).error(), text) << who.top_level_url;
  EXPECT_FALSE(fs::exists(target));
  for (const char* url : {"app://localhost:5/index.html", "http://app.localhost/"}) {
    EXPECT_TRUE(filesystem_make_dir(caller("main", url), target)) << url;
  }
}

TEST(FilesystemMakeDir, PathRulesAndWhatExistsThere) {
  test::TempDir dir;
  const Caller main_view = caller("main", "app://localhost/index.html");
  const fs::path base = fs::canonical(dir.path());
  const std::string refused[] = {"~/x", "relative/x", "/", "//", "/a/../b", std::string("/a\0b", 4),
                                 ""};
  for (const std::string& path : refused)
    EXPECT_EQ(filesystem_make_dir(main_view, path).error(), kBadNewFolder) << path;

  std::string long_path = base.string();
  while (long_path.size() < 4096) long_path += long_path.size() % 200 == 0 ? "/" : "x";
  long_path.resize(4096);
  auto at_limit = filesystem_make_dir(main_view, long_path);
  EXPECT_NE(at_limit ? std::string() : at_limit.error(), kBadNewFolder);
  EXPECT_EQ(filesystem_make_dir(main_view, long_path + "y").error(), kBadNewFolder);

  const std::string fresh = (base / "a/./b").string();
  auto made = filesystem_make_dir(main_view, fresh);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(to_json(*made), R"({"created":true,"full":")" + (base / "a/b").string() + "\"}");
  EXPECT_EQ(filesystem_make_dir(main_view, fresh)->at("created"), false);
  // Repeated separators collapse, leading ones included.
  auto doubled = filesystem_make_dir(main_view, "/" + (base / "c//d").string());
  ASSERT_TRUE(doubled) << doubled.error();
  EXPECT_EQ(std::string(doubled->at("full").as_string()), (base / "c/d").string());

  fs::create_symlink(base / "a", base / "link");
  dir.write("file", "x");
  EXPECT_EQ(filesystem_make_dir(main_view, (base / "link").string()).error(), kExistsNotFolder);
  EXPECT_EQ(filesystem_make_dir(main_view, (base / "file").string()).error(), kExistsNotFolder);
  EXPECT_EQ(filesystem_make_dir(main_view, (base / "file/x").string()).error(),
            "Not a directory (os error 20)");
}

TEST(DocumentsFolder, DocumentsWhenThereElseHome) {
  test::TempDir dir;
  test::ScopedEnv home("HOME", dir.path().string());
  EXPECT_EQ(documents_folder(), (dir.path() / "Zendrik").string());
  EXPECT_TRUE(fs::is_directory(dir.path() / "Zendrik"));
  fs::create_directories(dir.path() / "Documents");
  EXPECT_EQ(documents_folder(), (dir.path() / "Documents/Zendrik").string());
}

// HOME unset or empty, in a child whose working folder is a fresh one.
std::string documents_without_home(const fs::path& work, bool empty) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::chdir(work.c_str()) != 0) ::_exit(1);
    if (empty) {
      ::setenv("HOME", "", 1);
    } else {
      ::unsetenv("HOME");
    }
    auto folder = documents_folder();
    const std::string text = folder ? *folder : "error: " + folder.error();
    const bool written =
        ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

TEST(DocumentsFolder, WithoutHomeTheWorkingFolderStandsIn) {
  test::TempDir dir;
  EXPECT_EQ(documents_without_home(dir.path(), false), "./Zendrik");
  EXPECT_TRUE(fs::is_directory(dir.path() / "Zendrik"));
  fs::create_directories(dir.path() / "Documents");
  EXPECT_EQ(documents_without_home(dir.path(), true), "./Documents/Zendrik");
  EXPECT_TRUE(fs::is_directory(dir.path() / "Documents/Zendrik"));
}

}  // namespace
}  // namespace zendrik::workbench
