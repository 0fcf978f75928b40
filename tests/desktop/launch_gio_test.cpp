// The autostart entry as the desktop reads it: GIO starts the program it
// names even when the program's path holds a space or "$".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "desktop/launch_at_login.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace zendrik::desktop {
namespace {
namespace fs = std::filesystem;

TEST(LaunchAtLoginGio, EntryStartsAProgramWhosePathNeedsQuotes) {
  test::TempDir home;
  test::ScopedEnv home_env("HOME", home.path().string());
  test::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / ".config").string());
  fs::create_directories(home.path() / ".config");
  const fs::path marker = home.path() / "started";
  const fs::path program =
      home.write("Zendrik App/zendrik $x", "#!/bin/sh\necho \"started $#\" > \"$MARKER\"\n");
  ::chmod(program.c_str(), 0755);
  test::ScopedEnv marker_env("MARKER", marker.string());

  ASSERT_TRUE(enable_launch_at_login(program.native()));
  const std::string command = "gio launch '" + autostart_entry_path().string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  // GIO starts the program and returns; it writes its mark a moment later.
  // The shell creates the file, then writes its line.
  std::string line;
  EXPECT_TRUE(test::eventually([&] {
    std::ifstream in(marker);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    if (!text.ends_with('\n')) return false;
    line = text.substr(0, text.size() - 1);
    return true;
  }));
  EXPECT_EQ(line, "started 0") << "the program ran, with no arguments";
}

}  // namespace
}  // namespace zendrik::desktop
