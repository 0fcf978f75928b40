/*
 * Checks how the user's PATH is read from a login shell and merged into the program's own. Fixture
 * scripts named through SHELL play the shell, including ones that hang, so no real profile is run.
 * The first two tests look at reading alone, the last at the merged result left in the
 * environment.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/helpers.h"
#include "platform/user_path.h"
#include "test_paths.h"

namespace zendrik::platform {
namespace {

using test::TempDir;
using testing::EnvGuard;
namespace fs = std::filesystem;

fs::path shell_fixture(const char* name) {
  return test::fixture(fs::path("shells") / name);
}

struct ShellRow {
  const char* fixture;
  std::optional<std::string> path;
  // Such rows also check that the sleep is gone once the call has returned.
  bool leaves_sleep;  // the fixture writes the pid of a background sleep
};

TEST(LoginShellPath, ReadsMarkersAndEndsHangingProfiles) {
  const ShellRow rows[] = {
      {"banner.sh", "/fixture/profile/bin:/usr/bin", false},
      {"no_markers.sh", std::nullopt, false},
      {"blank_value.sh", std::nullopt, false},
      // Output never ends: nothing counts, and the whole group is killed.
      {"never_exits.sh", std::nullopt, true},
      // Output ends but the shell does not: the text counts.
      {"closes_stdout.sh", "/fixture/login/bin:/usr/bin", true},
      {"missing-shell", std::nullopt, false},
  };
  for (const auto& row : rows) {
    TempDir dir;
    EnvGuard env;
    env.set("SHELL", shell_fixture(row.fixture)).set("FIXTURE_PID_FILE", dir.path() / "sleep.pid");
    env.set("PATH", "/fixture/login/bin:/usr/bin");
    EXPECT_EQ(login_shell_path(), row.path) << row.fixture;
    if (row.leaves_sleep) {
      const auto pid = std::stoi(testing::read_file(dir.path() / "sleep.pid"));
      // Waits up to about two seconds, 200 tries 10 ms apart. The name is compared too, so a pid
      // reused by another program counts as ended.
      EXPECT_TRUE(testing::process_ends(pid, "sleep")) << row.fixture;
    }
  }
}

TEST(LoginShellPath, DefaultsToZshWhenShellIsUnsetOrEmpty) {
  // The expected empty result relies on /bin/zsh being absent, like the missing-shell row.
  if (fs::exists("/bin/zsh")) GTEST_SKIP() << "a real /bin/zsh would run the user's profile";
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    EnvGuard env;
    if (value) {
      env.set("SHELL", *value);
    } else {
      env.unset("SHELL");
    }
    EXPECT_EQ(login_shell_path(), std::nullopt);
  }
}

TEST(AdoptUserPath, MergesLoginShellPathWithTheFallbackFolders) {
  TempDir root;
  EnvGuard env;
  const fs::path home = root.path() / "home";
  for (const auto& folder : {root.path() / "login-bin", home / ".local/bin", home / ".volta/bin",
                             root.path() / "data/com.zendrik.desktop/node/current/bin"}) {
    fs::create_directories(folder);
  }
  env.set("HOME", home).set("XDG_DATA_HOME", root.path() / "data");
  env.set("SHELL", shell_fixture("banner.sh"));
  env.set("FIXTURE_LOGIN_PATH", (root.path() / "login-bin/").native() + ":/usr/bin:/missing:");
  // "/usr/bin/" repeats the login shell's "/usr/bin" apart from the slash, so it must not appear
  // twice. Setting PATH through the guard also undoes the change made by adopt_user_path().
  env.set("PATH", "/usr/bin/:/bin:" + (home / ".volta/bin").native());

  adopt_user_path();

  // The managed Node folder leads, then come the login shell's folders, new ones from the old PATH
  // and the fallback .local/bin. The missing folder and the empty last entry are dropped, and
  // login-bin keeps its slash.
  std::string expected = managed_node_bin().native() + ":" + (root.path() / "login-bin/").native() +
                         ":/usr/bin:/bin:" + (home / ".volta/bin").native() + ":" +
                         (home / ".local/bin").native();
  if (fs::is_directory("/usr/local/bin")) expected += ":/usr/local/bin";
  EXPECT_EQ(std::getenv("PATH"), expected);
}

}  // namespace
}  // namespace zendrik::platform
