#include "platform/path_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace zendrik::platform {
namespace {

struct SameEntryRow {
  const char* a;
  const char* b;
  bool same;
};

TEST(SameEntry, ComparesComponentsNotSpelling) {
  const SameEntryRow rows[] = {
      {"/usr/bin/", "/usr/bin", true},
      {"/usr//bin", "/usr/bin", true},
      {"//usr/bin", "/usr/bin", true},
      {"/usr/./bin", "/usr/bin", true},
      {"/usr/bin/.", "/usr/bin", true},
      {"/./usr/bin", "/usr/bin", true},
      {"a/b/", "a/b", true},
      {"./a", "a", false},  // a leading "." of a relative path counts
      {".", "", false},
      {"/usr/../usr/bin", "/usr/bin", false},
      {"usr/bin", "/usr/bin", false},
      {"/usr/bin", "/usr/bin2", false},
      {"/usr/Bin", "/usr/bin", false},
      {"/opt/\xff\xfe", "/opt/\xff\xfe/", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(same_entry(row.a, row.b), row.same) << row.a << " vs " << row.b;
    EXPECT_EQ(same_entry(row.b, row.a), row.same) << row.b << " vs " << row.a;
  }
}

TEST(PathList, SplitKeepsEmptyEntriesAndJoinRefusesColons) {
  using Paths = std::vector<std::filesystem::path>;
  EXPECT_EQ(split_path_list(""), Paths{""});
  EXPECT_EQ(split_path_list("/a::/b:"), (Paths{"/a", "", "/b", ""}));
  EXPECT_EQ(join_path_list({"/a", "", "/b/"}), "/a::/b/");
  EXPECT_EQ(join_path_list({"/a", "/b:c"}), std::nullopt);
}

TEST(PathList, BareNameIsOneRelativeComponent) {
  EXPECT_TRUE(is_bare_name("git"));
  EXPECT_TRUE(is_bare_name("git/"));
  EXPECT_FALSE(is_bare_name("./git"));
  EXPECT_FALSE(is_bare_name("bin/git"));
  EXPECT_FALSE(is_bare_name("/git"));
  EXPECT_FALSE(is_bare_name(""));
}

struct MergeRow {
  const char* name;
  UserPathSources sources;
  std::set<std::string> folders;  // the ones that exist
  std::optional<std::string> merged;
};

TEST(MergeUserPath, DropsMissingEmptyAndRepeatedEntriesKeepingFirstSpelling) {
  const MergeRow rows[] = {
      {"trailing separator kept once, missing folder dropped",
       {"/node", "/usr/bin/:/usr/bin:/missing", std::nullopt, {}, {}},
       {"/usr/bin"},
       "/usr/bin/"},
      {"managed node first, its other spellings dropped",
       {"/node", "/usr/bin", "/node/:/bin", {}, {"/node//"}},
       {"/node", "/usr/bin", "/bin"},
       "/node:/usr/bin:/bin"},
      {"sources in order: login, current, version managers, tool folders",
       {"/node", "/a", "/b:/a/.", {"/c", "/b/"}, {"/d", "/c"}},
       {"/a", "/b", "/c", "/d"},
       "/a:/b:/c:/d"},
      {"empty entries dropped", {"/node", "::/a:", ":", {}, {}}, {"/a"}, "/a"},
      {"no login shell and no PATH",
       {"/node", std::nullopt, std::nullopt, {"/v"}, {"/usr/bin"}},
       {"/v", "/usr/bin"},
       "/v:/usr/bin"},
      {"./x and x are different entries",
       {"/node", "./x:x:./x/", std::nullopt, {}, {}},
       {"./x", "x"},
       "./x:x"},
      {"nothing exists", {"/node", "/a", "/b", {"/c"}, {"/d"}}, {}, ""},
      {"a folder with ':' in its name cannot be joined",
       {"/node", "/a", std::nullopt, {"/ho:me/.volta/bin"}, {}},
       {"/a", "/ho:me/.volta/bin"},
       std::nullopt},
  };
  for (const auto& row : rows) {
    const auto merged = merge_user_path(row.sources, [&](const std::filesystem::path& p) {
      // The file system does not care how a folder is spelled.
      return std::any_of(row.folders.begin(), row.folders.end(),
                         [&](const std::string& folder) { return same_entry(folder, p); });
    });
    EXPECT_EQ(merged, row.merged) << row.name;
  }
}

TEST(ParseNodeVersion, StripsEveryLeadingVAndNeedsDigitParts) {
  using V = std::vector<std::uint64_t>;
  const std::pair<const char*, std::optional<V>> rows[] = {
      {"v20.11.1", V{20, 11, 1}},
      {"20.1", V{20, 1}},
      {"vv20.0.0", V{20, 0, 0}},
      {"v18446744073709551615", V{18446744073709551615ull}},
      {"v18446744073709551616.0", std::nullopt},
      {"system", std::nullopt},
      {"v21.0.0-rc.1", std::nullopt},
      {"v20.", std::nullopt},
      {"v.20", std::nullopt},
      {"v+20.0", std::nullopt},
      {"v", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, version] : rows) EXPECT_EQ(parse_node_version(name), version) << name;
  EXPECT_LT(*parse_node_version("20.1"), *parse_node_version("20.1.0"));
}

}  // namespace
}  // namespace zendrik::platform
