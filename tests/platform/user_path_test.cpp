#include "platform/user_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/helpers.h"

namespace zendrik::platform {
namespace {

using test::TempDir;
using testing::CwdGuard;
using testing::EnvGuard;
using testing::write_file;
namespace fs = std::filesystem;

struct NvmRow {
  std::vector<std::string> entries;  // folders under H/.nvm/versions/node
  std::optional<std::string> newest;
};

TEST(VersionManagerDirs, NewestNvmNodeIsTheSeventhFolder) {
  const NvmRow rows[] = {
      {{"v18.19.0", "v20.11.1", "v20.9.0", "system"}, "v20.11.1"},
      {{"20.1", "20.1.0"}, "20.1.0"},
      {{"20.1.0", "20.1"}, "20.1.0"},
      {{"vv20.0.0", "v19.99.99"}, "vv20.0.0"},
      {{"20.0.0", "v20.0.0", "vv20.0.0"}, "vv20.0.0"},  // equal versions: greatest path
      {{"v21.0.0-rc.1", "v22.", "system", "v"}, std::nullopt},
      {{"v18446744073709551616.0.0", "v1.0.0"}, "v1.0.0"},
      {{}, std::nullopt},
  };
  for (const auto& row : rows) {
    TempDir home;
    EnvGuard env;
    env.set("HOME", home.path());
    for (const auto& entry : row.entries) {
      fs::create_directories(home.path() / ".nvm/versions/node" / entry);
    }
    const auto dirs = version_manager_dirs();
    ASSERT_EQ(dirs.size(), row.newest ? 7u : 6u) << row.entries.size();
    EXPECT_EQ(dirs[0], home.path() / ".volta/bin");
    if (row.newest) {
      EXPECT_EQ(dirs[6], home.path() / ".nvm/versions/node" / *row.newest / "bin");
    }
  }
}

TEST(VersionManagerDirs, NvmEntryNeedNotBeAFolder) {
  TempDir home;
  write_file(home.path() / "versions/v22.0.0", "");
  fs::create_directories(home.path() / "versions/v20.0.0");
  EXPECT_EQ(newest_nvm_bin(home.path() / "versions"), home.path() / "versions/v22.0.0/bin");
  EXPECT_EQ(newest_nvm_bin(home.path() / "missing"), std::nullopt);
}

// Files under a temporary root T; "{T}" in a PATH value stands for T.
struct ResolveRow {
  const char* program;
  std::optional<std::string> path;
  std::optional<std::string> expected;
};

std::string expand_root(std::string text, const fs::path& root) {
  for (auto at = text.find("{T}"); at != std::string::npos; at = text.find("{T}")) {
    text.replace(at, 3, root.native());
  }
  return text;
}

TEST(ResolveProgram, FollowsShellRulesWithoutExecuteTest) {
  TempDir root;
  write_file(root.path() / "bin1/run.sh", "#!/bin/sh\n", 0755);
  write_file(root.path() / "bin1/plain", "not executable", 0644);
  fs::create_directories(root.path() / "bin1/tool");  // a folder, skipped
  write_file(root.path() / "bin2/tool", "#!/bin/sh\n", 0755);
  fs::create_symlink(root.path() / "bin1/plain", root.path() / "bin1/link");
  fs::create_symlink(root.path() / "nowhere", root.path() / "bin1/dangling");
  write_file(root.path() / "work/local", "", 0755);
  CwdGuard cwd(root.path() / "work");

  const ResolveRow rows[] = {
      {"./run.sh", "{T}/bin1", std::nullopt},  // a folder part: PATH is not searched
      {"run.sh", "{T}/bin1", "{T}/bin1/run.sh"},
      {"plain", "{T}/bin1", "{T}/bin1/plain"},
      {"tool", "{T}/bin1:{T}/bin2", "{T}/bin2/tool"},
      {"link", "{T}/bin1", "{T}/bin1/link"},
      {"dangling", "{T}/bin1", std::nullopt},
      {"missing", "{T}/bin1:{T}/bin2", std::nullopt},
      {"local", "{T}/bin1", std::nullopt},
      {"local", "{T}/bin1::{T}/bin2", "local"},  // empty entry = working folder
      {"run.sh", std::nullopt, std::nullopt},    // PATH unset
      {"{T}/bin1/plain", std::nullopt, "{T}/bin1/plain"},
      {"{T}/bin1", "{T}", std::nullopt},
      {"../work/local", "{T}/bin1", "../work/local"},
  };
  for (const auto& row : rows) {
    EnvGuard env;
    if (row.path) {
      env.set("PATH", expand_root(*row.path, root.path()));
    } else {
      env.unset("PATH");
    }
    const std::string program = expand_root(row.program, root.path());
    std::optional<fs::path> expected;
    if (row.expected) expected = expand_root(*row.expected, root.path());
    EXPECT_EQ(resolve_program(program), expected)
        << row.program << " on " << row.path.value_or("(unset)");
  }
}

struct FindToolRow {
  const char* name;
  std::vector<std::string> files;  // relative to the home folder H
  std::optional<std::string> expected;
};

TEST(FindTool, FallsBackToToolFoldersCreatedAfterStartUp) {
  const char* node = ".local/share/com.zendrik.desktop/node/current/bin";
  const FindToolRow rows[] = {
      {"codex", {".cargo/bin/codex"}, ".cargo/bin/codex"},
      {"codex", {".cargo/bin/codex", "on-path/codex"}, "on-path/codex"},
      {"codex",
       {".cargo/bin/codex", ".local/share/com.zendrik.desktop/node/current/bin/codex"},
       std::string(node) + "/codex"},
      {"codex",
       {".local/bin/codex", ".nvm/versions/node/v20.1.0/bin/codex"},
       ".nvm/versions/node/v20.1.0/bin/codex"},
      {"codex", {".volta/bin/codex", ".asdf/shims/codex"}, ".volta/bin/codex"},
      {"codex", {".cargo/bin/codex/"}, std::nullopt},  // a folder named codex
      {"codex", {}, std::nullopt},
  };
  for (const auto& row : rows) {
    TempDir home;
    EnvGuard env;
    env.set("HOME", home.path()).unset("XDG_DATA_HOME");
    fs::create_directories(home.path() / "on-path");
    env.set("PATH", home.path() / "on-path");
    for (const std::string& file : row.files) {
      if (file.ends_with('/')) {
        fs::create_directories(home.path() / file);
      } else {
        write_file(home.path() / file, "", 0644);
      }
    }
    std::optional<fs::path> expected;
    if (row.expected) expected = home.path() / *row.expected;
    EXPECT_EQ(find_tool(row.name), expected) << (row.files.empty() ? "" : row.files[0]);
  }
}

struct ChildPathRow {
  const char* name;
  bool node_exists;
  std::optional<std::string> path;  // "{N}" stands for the managed Node folder
  std::string expected;
};

TEST(ChildPath, PutsExistingManagedNodeFirstOnce) {
  const ChildPathRow rows[] = {
      {"node in front", true, "/usr/bin:/bin", "{N}:/usr/bin:/bin"},
      {"already there, other spelling", true, "/usr/bin:{N}/", "/usr/bin:{N}/"},
      {"node missing", false, "/usr/bin:/bin", "/usr/bin:/bin"},
      {"empty entries kept", true, "/usr/bin::", "{N}:/usr/bin::"},
      {"PATH unset counts as empty", true, std::nullopt, "{N}:"},
  };
  for (const auto& row : rows) {
    TempDir data;
    EnvGuard env;
    env.set("XDG_DATA_HOME", data.path());
    const fs::path node = data.path() / "com.zendrik.desktop/node/current/bin";
    ASSERT_EQ(managed_node_bin(), node);
    if (row.node_exists) fs::create_directories(node);
    const auto fill = [&](std::string text) {
      for (auto at = text.find("{N}"); at != std::string::npos; at = text.find("{N}")) {
        text.replace(at, 3, node.native());
      }
      return text;
    };
    if (row.path) {
      env.set("PATH", fill(*row.path));
    } else {
      env.unset("PATH");
    }
    EXPECT_EQ(child_path(), fill(row.expected)) << row.name;
  }
}

TEST(ChildPath, NodeFolderWithColonLeavesPathUnchanged) {
  TempDir data;
  EnvGuard env;
  env.set("XDG_DATA_HOME", data.path() / "da:ta").set("PATH", "/usr/bin");
  fs::create_directories(managed_node_bin());
  EXPECT_EQ(child_path(), "/usr/bin");
}

TEST(LoginShellOutput, TakesTrimmedTextBetweenFirstMarkers) {
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"banner\n__ZENDRIK_PATH__/a:/b__ZENDRIK_END__ trailer", "/a:/b"},
      {"__ZENDRIK_PATH__ \t/a:/b\n__ZENDRIK_END__", "/a:/b"},
      {"__ZENDRIK_PATH__\xE3\x80\x80/a\xC2\xA0__ZENDRIK_END__", "/a"},  // Unicode white space
      {"__ZENDRIK_END__ __ZENDRIK_PATH__/a__ZENDRIK_END__/b__ZENDRIK_END__", "/a"},
      {"__ZENDRIK_PATH__/a__ZENDRIK_PATH__/b__ZENDRIK_END__", "/a__ZENDRIK_PATH__/b"},
      {"__ZENDRIK_PATH__ \n\t __ZENDRIK_END__", std::nullopt},
      {"__ZENDRIK_PATH__/a:/b", std::nullopt},
      {"/a:/b__ZENDRIK_END__", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, value] : rows) EXPECT_EQ(parse_login_shell_output(text), value) << text;
}

}  // namespace
}  // namespace zendrik::platform
