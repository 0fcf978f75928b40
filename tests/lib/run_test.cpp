// Starts the real program and looks at it from outside.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "support/temp_dir.h"
#include "test_paths.h"

namespace zendrik {
namespace {

TEST(Run, TheLoginShellRunsWhileAtMostTwoThreadsExist) {
  test::TempDir dir;
  const auto count_file = dir.path() / "threads";
  const auto program = test::binary_dir() / "src" / "zendrik-desktop";
  const auto command = fmt::format(
      "env -u DISPLAY -u WAYLAND_DISPLAY SHELL='{}' ZENDRIK_THREAD_COUNT_FILE='{}' "
      "HOME='{}' '{}' </dev/null >/dev/null 2>&1",
      test::fixture("shells/count-threads.sh").string(), count_file.string(), dir.path().string(),
      program.string());
  // Without a display the program stops once the window system is needed;
  // the login shell has run by then.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  int threads = 0;
  std::ifstream(count_file) >> threads;
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, 2);  // the main thread and the login-shell reader
}

}  // namespace
}  // namespace zendrik
