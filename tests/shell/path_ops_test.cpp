// The path plug-in against a table of Node's path.posix results (made with
// node, cwd "/work" for resolve).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/path_ops.h"

namespace zendrik::shell {
namespace {

struct TextCase {
  std::string in, want;
};

TEST(PathOps, SingleArgumentOperationsMatchNode) {
  const std::vector<TextCase> normalize{
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"/", "/"},
      {"//", "/"},
      {"///a//b/", "/a/b/"},
      {"a/b/c", "a/b/c"},
      {"/a/b/c/", "/a/b/c/"},
      {"a/./b/../../c", "c"},
      {"../../a", "../../a"},
      {"/../a", "/a"},
      {"a//b", "a/b"},
      {"./", "./"},
      {"../", "../"},
      {"/a/b/..", "/a"},
      {"foo.txt", "foo.txt"},
      {".bashrc", ".bashrc"},
      {"a/.b.c", "a/.b.c"},
      {"a/b.", "a/b."},
      {"..a", "..a"},
      {"/x/y.tar.gz", "/x/y.tar.gz"},
      {"a/b/", "a/b/"},
      {"~/x", "~/x"},
      {"a/../..", ".."},
      {"./a/../../b/", "../b/"},
  };
  const std::vector<TextCase> dirname{
      {"", "."},
      {".", "."},
      {"..", "."},
      {"/", "/"},
      {"//", "/"},
      {"///a//b/", "///a/"},
      {"a/b/c", "a/b"},
      {"/a/b/c/", "/a/b"},
      {"a/./b/../../c", "a/./b/../.."},
      {"../../a", "../.."},
      {"/../a", "/.."},
      {"a//b", "a/"},
      {"./", "."},
      {"../", "."},
      {"/a/b/..", "/a/b"},
      {"foo.txt", "."},
      {".bashrc", "."},
      {"a/.b.c", "a"},
      {"a/b.", "a"},
      {"..a", "."},
      {"/x/y.tar.gz", "/x"},
      {"a/b/", "a"},
      {"~/x", "~"},
      {"a/../..", "a/.."},
      {"./a/../../b/", "./a/../.."},
  };
  const std::vector<TextCase> basename{
      {"", ""},
      {".", "."},
      {"..", ".."},
      {"/", ""},
      {"//", ""},
      {"///a//b/", "b"},
      {"a/b/c", "c"},
      {"/a/b/c/", "c"},
      {"a/./b/../../c", "c"},
      {"../../a", "a"},
      {"/../a", "a"},
      {"a//b", "b"},
      {"./", "."},
      {"../", ".."},
      {"/a/b/..", ".."},
      {"foo.txt", "foo.txt"},
      {".bashrc", ".bashrc"},
      {"a/.b.c", ".b.c"},
      {"a/b.", "b."},
      {"..a", "..a"},
      {"/x/y.tar.gz", "y.tar.gz"},
      {"a/b/", "b"},
      {"~/x", "x"},
      {"a/../..", ".."},
      {"./a/../../b/", "b"},
  };
  const std::vector<TextCase> extname{
      {"", ""},
      {".", ""},
      {"..", ""},
      {"/", ""},
      {"//", ""},
      {"///a//b/", ""},
      {"a/b/c", ""},
      {"/a/b/c/", ""},
      {"a/./b/../../c", ""},
      {"../../a", ""},
      {"/../a", ""},
      {"a//b", ""},
      {"./", ""},
      {"../", ""},
      {"/a/b/..", ""},
      {"foo.txt", ".txt"},
      {".bashrc", ""},
      {"a/.b.c", ".c"},
      {"a/b.", "."},
      {"..a", ".a"},
      {"/x/y.tar.gz", ".gz"},
      {"a/b/", ""},
      {"~/x", ""},
      {"a/../..", ""},
      {"./a/../../b/", ""},
  };
  for (const auto& c : normalize)
    EXPECT_EQ(path_ops::normalize(c.in), c.want) << "normalize " << c.in;
  for (const auto& c : dirname) EXPECT_EQ(path_ops::dirname(c.in), c.want) << "dirname " << c.in;
  for (const auto& c : basename) EXPECT_EQ(path_ops::basename(c.in), c.want) << "basename " << c.in;
  for (const auto& c : extname) EXPECT_EQ(path_ops::extname(c.in), c.want) << "extname " << c.in;
}

TEST(PathOps, IsAbsoluteAndBasenameWithExtensionMatchNode) {
  const std::vector<std::pair<std::string, bool>> absolute{
      {"", false},
      {".", false},
      {"..", false},
      {"/", true},
      {"//", true},
      {"///a//b/", true},
      {"a/b/c", false},
      {"/a/b/c/", true},
      {"a/./b/../../c", false},
      {"../../a", false},
      {"/../a", true},
      {"a//b", false},
      {"./", false},
      {"../", false},
      {"/a/b/..", true},
      {"foo.txt", false},
      {".bashrc", false},
      {"a/.b.c", false},
      {"a/b.", false},
      {"..a", false},
      {"/x/y.tar.gz", true},
      {"a/b/", false},
      {"~/x", false},
      {"a/../..", false},
      {"./a/../../b/", false},
  };
  for (const auto& [in, want] : absolute) EXPECT_EQ(path_ops::is_absolute(in), want) << in;
  struct ExtCase {
    std::string in, ext, want;
  };
  const std::vector<ExtCase> cases{
      {"/a/b.txt", ".txt", "b"}, {"b.txt", "b.txt", ""}, {"/a/b.txt/", ".txt", "b"},
      {"a.txt", "t", "a.tx"},    {"abc", "xyz", "abc"},  {"/a/.txt", ".txt", ".txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_ops::basename(c.in, c.ext), c.want) << c.in << " " << c.ext;
}

TEST(PathOps, JoinAndResolveMatchNode) {
  struct ListCase {
    std::vector<std::string> parts;
    std::string want;
  };
  const std::vector<ListCase> join{
      {{}, "."},
      {{""}, "."},
      {{"a", "b"}, "a/b"},
      {{"/a", "../b", "c/"}, "/b/c/"},
      {{"a", "", "b"}, "a/b"},
      {{"..", "a"}, "../a"},
      {{"/", "/x"}, "/x"},
      {{"a", "/b"}, "a/b"},
  };
  for (const auto& c : join) EXPECT_EQ(path_ops::join(c.parts), c.want) << c.want;
  const std::vector<ListCase> resolve{
      {{}, "/work"},
      {{"a"}, "/work/a"},
      {{"/x", "y", "../z"}, "/x/z"},
      {{"/a", "/b", "c"}, "/b/c"},
      {{"..", ".."}, "/"},
      {{"a/", "./b/"}, "/work/a/b"},
      {{""}, "/work"},
  };
  for (const auto& c : resolve) EXPECT_EQ(path_ops::resolve(c.parts, "/work"), c.want) << c.want;
}

TEST(PathOps, FoldersByNameAndNumber) {
  EXPECT_EQ(path_ops::folder_named("appConfig"), path_ops::Folder::AppConfig);
  EXPECT_EQ(path_ops::folder_numbered(21), path_ops::Folder::Home);
  EXPECT_FALSE(path_ops::folder_named("desktop"));
  EXPECT_FALSE(path_ops::folder_numbered(99));
}

}  // namespace
}  // namespace zendrik::shell
