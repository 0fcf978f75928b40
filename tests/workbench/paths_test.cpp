// The confined paths over a real project tree: the five helpers in one
// table, the descriptor forms (a link swapped in after the check is
// refused, with and without openat2), and the descriptor form of the atomic
// write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/atomic_file.h"
#include "support/project_tree.h"
#include "workbench/beneath.h"
#include "workbench/paths.h"

namespace zendrik::workbench {
namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<std::string, std::string>;

constexpr std::string_view kNoEntry = "No such file or directory (os error 2)";

Outcome text_of(const std::expected<fs::path, std::string>& path) {
  if (!path) return std::unexpected(path.error());
  return path->string();
}

std::string read_all(const fs::path& file) {
  std::string bytes;
  if (std::FILE* in = std::fopen(file.c_str(), "rb")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.append(chunk, n);
    std::fclose(in);
  }
  return bytes;
}

class Paths : public ::testing::Test {
 protected:
  std::string at(std::string_view relative) const { return (tree_.root() / relative).string(); }
  test::ProjectTree tree_;
};

TEST_F(Paths, HelpersAnswerPathsAndRefusalsAsTheTableSays) {
  const fs::path& root = tree_.root();
  struct Row {
    std::string what;
    std::function<Outcome()> run;
    Outcome expected;
  };
  const auto dir = [](std::string path) { return [path] { return text_of(project_dir(path)); }; };
  const auto inside = [&](std::string relative) {
    return [&root, relative] { return text_of(resolve_inside(root, relative)); };
  };
  const auto fresh = [&](std::string relative) {
    return [&root, relative] { return text_of(resolve_new_inside(root, relative)); };
  };
  const auto repo = [](std::string relative) {
    return [relative]() -> Outcome {
      auto checked = validate_repo_file(relative);
      if (!checked) return std::unexpected(checked.error());
      return "ok";
    };
  };
  const auto refused = [](std::string_view text) {
    return Outcome(std::unexpected(std::string(text)));
  };
  const Row rows[] = {
      {"relative project", dir("src/app"), refused(kProjectNotAbsolute)},
      {"blank before project", dir(" " + root.string()), refused(kProjectNotAbsolute)},
      {"file as project", dir(at("src/main.cpp")), refused(kProjectNotFound)},
      {"trailing slash", dir(root.string() + "/"), root.string()},
      {"link to a folder", dir(at("link-dir")), at("docs")},
      {"empty relative", inside(""), root.string()},
      {"dot slash", inside("./"), root.string()},
      {"parent that lands inside", inside("docs/../src"), refused(kOutsideProject)},
      {"absolute", inside("/etc/passwd"), refused(kOutsideProject)},
      {"link out", inside("link-out/secret"), refused(kOutsideProject)},
      {"link inside", inside("link-dir/readme.md"), at("docs/readme.md")},
      {"absolute link inside", inside("link-abs"), at("docs")},
      {"missing entry", inside("missing.txt"), refused(kNoEntry)},
      {"NUL byte", inside(std::string("src\0x", 5)), refused(kNulInPath)},
      {"new: empty", fresh(""), refused(kNoFileName)},
      {"new: dot", fresh("."), refused(kNoFileName)},
      {"new: missing levels", fresh("notes/2024/plan.md"), at("notes/2024/plan.md")},
      {"new: trailing slash", fresh("a/"), at("a")},
      {"new: through inside link", fresh("link-dir/new.md"), at("docs/new.md")},
      {"new: parent", fresh("../x"), refused(kOutsideProject)},
      {"new: link out", fresh("link-out/x/y"), refused(kOutsideProject)},
      {"repo: blanks", repo("   "), refused(kBadRepoFile)},
      {"repo: parent", repo("src/../x"), refused(kBadRepoFile)},
      {"repo: absolute", repo("/src/x"), refused(kBadRepoFile)},
      {"repo: file that is gone", repo("gone.txt"), "ok"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.run(), row.expected) << row.what;
  EXPECT_TRUE(fs::is_directory(root / "notes/2024"));
  EXPECT_FALSE(fs::exists(root / "notes/2024/plan.md"));
  EXPECT_FALSE(fs::exists(tree_.outside() / "x"));
}

TEST(PathsInside, ComparesWholeComponents) {
  EXPECT_TRUE(is_inside("/p/a", "/p/a"));
  EXPECT_TRUE(is_inside("/p/a", "/p/a/b"));
  EXPECT_FALSE(is_inside("/p/a", "/p/ab"));
  EXPECT_FALSE(is_inside("/p/a", "/p"));
  EXPECT_TRUE(is_inside("/", "/etc"));
}

TEST(PathsModified, MillisecondsRoundedDownAndNothingBeforeTheEpoch) {
  struct stat info {};
  info.st_mtim = {1, 999'999'999};
  EXPECT_EQ(modified_ms(info), 1999u);
  info.st_mtim = {-1, 0};
  EXPECT_EQ(modified_ms(info), std::nullopt);
}

using Opener = std::expected<platform::UniqueFd, std::string> (*)(int, std::string_view, int);

class Beneath : public Paths, public ::testing::WithParamInterface<Opener> {};

TEST_P(Beneath, OpensOnlyWhatLiesBeneathWithoutLinks) {
  platform::UniqueFd root(::open(tree_.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);
  const Opener open = GetParam();
  ASSERT_TRUE(open(root.get(), "src/main.cpp", O_RDONLY));
  ASSERT_TRUE(open(root.get(), ".", O_PATH | O_DIRECTORY));
  EXPECT_EQ(open(root.get(), "link-out/secret", O_RDONLY).error(), kOutsideProject);
  EXPECT_EQ(open(root.get(), "link-dir/readme.md", O_RDONLY).error(), kOutsideProject);
  EXPECT_EQ(open(root.get(), "link-file", O_RDONLY).error(), kOutsideProject);
  EXPECT_EQ(open(root.get(), "missing", O_RDONLY).error(), kNoEntry);

  // A folder swapped for a link to the outside after the path was checked.
  ASSERT_TRUE(resolve_inside(tree_.root(), "docs/readme.md"));
  fs::rename(tree_.root() / "docs", tree_.root() / "docs-moved");
  fs::create_symlink(tree_.outside(), tree_.root() / "docs");
  tree_.write("docs-moved/secret", "inside\n");
  EXPECT_EQ(open(root.get(), "docs/secret", O_RDONLY).error(), kOutsideProject);
}

INSTANTIATE_TEST_SUITE_P(BothWays, Beneath,
                         ::testing::Values(Opener{&open_beneath}, Opener{&open_beneath_by_steps}));

TEST_F(Paths, CheckedPathSwappedForALinkIsRefusedNotFollowed) {
  auto checked = resolve_inside(tree_.root(), "docs/readme.md");
  ASSERT_TRUE(checked);
  fs::rename(tree_.root() / "docs", tree_.root() / "docs-moved");
  fs::create_directories(tree_.outside() / "docs");
  tree_.link("docs", tree_.outside() / "docs");
  std::ofstream(tree_.outside() / "docs/readme.md") << "outside\n";
  EXPECT_EQ(open_resolved(tree_.root(), *checked, O_RDONLY).error(), kOutsideProject);
}

TEST_F(Paths, PreparedEntryRefusesALinkAtTheLastName) {
  for (const std::string name : {"link-dir", "dangling", "link-out"}) {
    auto entry = prepare_new(tree_.root(), name);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(refuse_link(entry->folder.get(), entry->name).error(), kLinkRefused) << name;
  }
  auto plain = prepare_new(tree_.root(), "docs/new.md");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(refuse_link(plain->folder.get(), plain->name));
  EXPECT_EQ(plain->full, tree_.root() / "docs/new.md");
}

TEST_F(Paths, AtomicWriteBeneathAFolderReplacesALinkInsteadOfFollowingIt) {
  auto entry = prepare_new(tree_.root(), "docs/out.txt");
  ASSERT_TRUE(entry);
  tree_.link("docs/out.txt", tree_.outside() / "secret");
  ASSERT_TRUE(platform::write_file_atomic(entry->folder.get(), entry->name, "written\n", 0600));
  EXPECT_EQ(read_all(tree_.outside() / "secret"), "secret\n");
  EXPECT_FALSE(fs::is_symlink(tree_.root() / "docs/out.txt"));
  EXPECT_EQ(read_all(tree_.root() / "docs/out.txt"), "written\n");
  EXPECT_EQ(platform::write_file_atomic(entry->folder.get(), "a/b", "x").error(),
            "Invalid argument (os error 22)");
  EXPECT_EQ(platform::write_file_atomic(-1, "c", "x").error(), "Bad file descriptor (os error 9)");
  std::size_t names = 0;
  for ([[maybe_unused]] const auto& item : fs::directory_iterator(tree_.root() / "docs")) ++names;
  EXPECT_EQ(names, 2u);  // readme.md and out.txt, no temporary left
}

}  // namespace
}  // namespace zendrik::workbench
