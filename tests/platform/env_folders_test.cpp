/*
 * Checks how environment values and the program's folders are derived from variables, and what
 * stands in when those are unset, empty, blank or relative. Tables list the settings and the
 * results; a fresh guard in each round sets them and restores the old ones, so rows do not affect
 * each other. The folder functions are called after the variables change, so they must read the
 * environment anew rather than keep an earlier answer.
 */
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/folders.h"
#include "platform/helpers.h"
#include "platform/user_path.h"

namespace zendrik::platform {
namespace {

using test::TempDir;
using testing::EnvGuard;
namespace fs = std::filesystem;

// An absent optional means the variable is unset, which differs from an empty string; in the
// expected field it means no value.
struct EnvValueRow {
  std::optional<std::string> own;
  std::optional<std::string> twin;
  std::optional<std::string> expected;
};

// The own variable decides as soon as it is set to valid UTF-8, even if blank, and a blank one
// gives no value. The twin is consulted when the own one is unset or not UTF-8, and then meets the
// same tests. Blankness is judged on the trimmed text, but the value comes back with its blanks.
TEST(EnvValue, OwnValueFirstThenViteTwin) {
  const EnvValueRow rows[] = {
      {"https://own", "https://twin", "https://own"},
      {"  https://own\t", std::nullopt, "  https://own\t"},  // returned untrimmed
      {"   ", "https://twin", std::nullopt},                 // blank own hides the twin
      {"", "https://twin", std::nullopt},
      {"\xE3\x80\x80\xC2\xA0", "https://twin", std::nullopt},  // Unicode blanks
      {std::nullopt, "  https://twin  ", "  https://twin  "},
      {"\xff\xfe", "https://twin", "https://twin"},  // non-UTF-8 own counts as unset
      {std::nullopt, "\t\n", std::nullopt},
      {std::nullopt, "\xff", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    EnvGuard env;
    for (const auto& [name, value] : {std::pair{"ZENDRIK_TELEMETRY_URL", row.own},
                                      std::pair{"VITE_ZENDRIK_TELEMETRY_URL", row.twin}}) {
      if (value) {
        env.set(name, *value);
      } else {
        env.unset(name);
      }
    }
    EXPECT_EQ(env_value("ZENDRIK_TELEMETRY_URL"), row.expected)
        << row.own.value_or("(unset)") << " / " << row.twin.value_or("(unset)");
  }
}

// Reads the home folder from the password database by user id, so it does not depend on HOME. The
// text is copied out at once, since getpwuid may reuse its storage. An account without an entry
// gives an empty string.
std::string account_home() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

// One setting of the three variables and the folders it must lead to. The two app data fields
// differ when neither HOME nor XDG_DATA_HOME gives a usable folder.
struct FolderRow {
  std::optional<std::string> home;
  std::optional<std::string> data;   // XDG_DATA_HOME
  std::optional<std::string> state;  // XDG_STATE_HOME
  std::string home_dir;
  std::string app_data;
  std::string shell_app_data;  // "{account}" = the password database's home
  std::string state_dir;
};

// An XDG variable counts when it is an absolute path; empty and relative ones fall back to the
// home folder. Without HOME, home_dir() is "." while the shell's data folder uses the account's
// home. An absolute XDG_DATA_HOME makes both data folders agree again, yet the state folder still
// starts at ".".
TEST(Folders, FallBackWhenVariablesAreUnsetEmptyOrRelative) {
  const FolderRow rows[] = {
      {"/h", std::nullopt, std::nullopt, "/h", "/h/.local/share/com.zendrik.desktop",
       "/h/.local/share/com.zendrik.desktop", "/h/.local/state/zendrik-desktop"},
      {std::nullopt, std::nullopt, std::nullopt, ".", "./.local/share/com.zendrik.desktop",
       "{account}/.local/share/com.zendrik.desktop", "./.local/state/zendrik-desktop"},
      {"", std::nullopt, std::nullopt, ".", "./.local/share/com.zendrik.desktop",
       "{account}/.local/share/com.zendrik.desktop", "./.local/state/zendrik-desktop"},
      {"/h", "", "", "/h", "/h/.local/share/com.zendrik.desktop",
       "/h/.local/share/com.zendrik.desktop", "/h/.local/state/zendrik-desktop"},
      {"/h", "rel/data", "rel/state", "/h", "/h/.local/share/com.zendrik.desktop",
       "/h/.local/share/com.zendrik.desktop", "/h/.local/state/zendrik-desktop"},
      {"/h", "/x/data", "/x/state", "/h", "/x/data/com.zendrik.desktop",
       "/x/data/com.zendrik.desktop", "/x/state/zendrik-desktop"},
      {std::nullopt, "/x/data", std::nullopt, ".", "/x/data/com.zendrik.desktop",
       "/x/data/com.zendrik.desktop", "./.local/state/zendrik-desktop"},
  };
  const std::string account = account_home();
  // Without an account home the shell rows would expect paths from the root, so the test stops
  // here.
  ASSERT_FALSE(account.empty());
  for (const auto& row : rows) {
    EnvGuard env;
    for (const auto& [name, value] : {std::pair{"HOME", row.home},
                                      {"XDG_DATA_HOME", row.data},
                                      {"XDG_STATE_HOME", row.state}}) {
      if (value) {
        env.set(name, *value);
      } else {
        env.unset(name);
      }
    }
    std::string shell = row.shell_app_data;
    // The marker is nine characters long, and just those are replaced by the account's home.
    if (shell.starts_with("{account}")) shell.replace(0, 9, account);
    const std::string label = row.home.value_or("(unset)") + " " + row.data.value_or("(unset)");
    EXPECT_EQ(home_dir(), row.home_dir) << label;
    EXPECT_EQ(app_data_dir(), row.app_data) << label;
    EXPECT_EQ(shell_app_data_dir(), fs::path(shell)) << label;
    EXPECT_EQ(state_dir(), row.state_dir) << label;
    // Node lives below app_data_dir(), not the shell's folder, so without either variable its path
    // starts at "." too.
    EXPECT_EQ(managed_node_bin(), fs::path(row.app_data) / "node/current/bin") << label;
  }
}

// The cache folder follows the rule of the shell's data folder: an empty or missing HOME leads to
// the account's home, not to ".".
TEST(Folders, ShellCacheFolderTakesOnlyAnAbsoluteXdgCacheHome) {
  const std::string account = account_home();
  struct Row {
    std::optional<std::string> home, cache;
    std::string expected;
  } rows[] = {
      {"/h", std::nullopt, "/h/.cache/com.zendrik.desktop"},
      {"/h", "", "/h/.cache/com.zendrik.desktop"},
      {"/h", "rel/cache", "/h/.cache/com.zendrik.desktop"},
      {"/h", "/x/cache", "/x/cache/com.zendrik.desktop"},
      {"", std::nullopt, account + "/.cache/com.zendrik.desktop"},
      {std::nullopt, std::nullopt, account + "/.cache/com.zendrik.desktop"},
  };
  for (const auto& row : rows) {
    EnvGuard env;
    for (const auto& [name, value] : {std::pair{"HOME", row.home}, {"XDG_CACHE_HOME", row.cache}}) {
      if (value) {
        env.set(name, *value);
      } else {
        env.unset(name);
      }
    }
    EXPECT_EQ(shell_app_cache_dir(), fs::path(row.expected))
        << row.home.value_or("(unset)") << " " << row.cache.value_or("(unset)");
  }
}

// The caller gets a path to a log that does not exist yet, in a folder that does.
TEST(Folders, DebugLogPathCreatesOnlyTheStateFolder) {
  TempDir root;
  EnvGuard env;
  env.set("XDG_STATE_HOME", root.path() / "state");
  const auto log = debug_log_path("zendrik-codex-bridge.log");
  EXPECT_EQ(log, root.path() / "state/zendrik-desktop/zendrik-codex-bridge.log");
  EXPECT_TRUE(fs::is_directory(root.path() / "state/zendrik-desktop"));
  EXPECT_FALSE(fs::exists(log));

  // A state folder that cannot be created still gives the path.
  testing::write_file(root.path() / "blocker", "");
  // The blocker is a regular file, so no folder can be made below it. The call must still return
  // the path it would have used.
  env.set("XDG_STATE_HOME", root.path() / "blocker");
  EXPECT_EQ(debug_log_path("x.log"), root.path() / "blocker/zendrik-desktop/x.log");
}

// A backslash counts as a separator here too and becomes a slash in the result. "~/" keeps its
// trailing slash, and a tilde followed by a name or placed later in the text is left alone.
TEST(ExpandHome, ExpandsOnlyALeadingTildeAndSeparator) {
  const std::pair<const char*, const char*> rows[] = {
      {"~", "/home/u"},
      {"~/models", "/home/u/models"},
      {"~\\models", "/home/u/models"},
      {"~/", "/home/u/"},
      {"~//abs", "/abs"},  // an absolute rest replaces the home folder
      {"~models", "~models"},
      {"~user/x", "~user/x"},
      {"/abs", "/abs"},
      {"models/~", "models/~"},
      {"", ""},
  };
  EnvGuard env;
  env.set("HOME", "/home/u");
  for (const auto& [text, expected] : rows) EXPECT_EQ(expand_home(text), expected) << text;
  // With HOME unset the tilde stands for ".", as home_dir() does, not for the account's home.
  env.unset("HOME");
  EXPECT_EQ(expand_home("~/models"), "./models");
}

}  // namespace
}  // namespace zendrik::platform
