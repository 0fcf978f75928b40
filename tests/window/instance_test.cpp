// The single instance in one process: the lock and socket in
// XDG_RUNTIME_DIR, a hand-over with its acknowledgement, a stale socket,
// the private fallback folder and the over-long socket path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "single_instance/instance.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::test {
namespace {

using namespace single_instance;
using namespace std::chrono_literals;

TEST(SingleInstance, SecondLaunchHandsItsArgvOverAndEnds) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  auto first = acquire_or_hand_over({"first"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->primary);
  EXPECT_EQ(first->primary->paths().socket, dir.path() / "com.zendrik.desktop.sock");
  std::promise<std::vector<std::string>> received;
  first->primary->serve([&](std::vector<std::string> argv) { received.set_value(argv); });

  auto second = acquire_or_hand_over({"second", "zendrik-desktop://x"}, 5s);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->primary);
  auto got = received.get_future();
  ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(got.get(), (std::vector<std::string>{"second", "zendrik-desktop://x"}));

  // Once released, the next launch becomes the primary; no socket is left.
  first->primary->release();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "com.zendrik.desktop.sock"));
  auto third = acquire_or_hand_over({"third"}, 5s);
  ASSERT_TRUE(third && third->primary);
}

TEST(SingleInstance, LockHeldButNobodyAnsweringFailsAfterThePatience) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  auto first = acquire_or_hand_over({"first"});
  ASSERT_TRUE(first && first->primary);
  first->primary->stop_serving();  // as during the exit routine
  const auto started = std::chrono::steady_clock::now();
  auto second = acquire_or_hand_over({"second"}, 1s);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("does not answer"), std::string::npos) << second.error();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
}

TEST(SingleInstance, StaleSocketFileIsTakenOver) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  dir.write("com.zendrik.desktop.sock", "left by a killed primary");
  auto first = acquire_or_hand_over({"first"}, 2s);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->primary);
}

TEST(SingleInstance, UnusableRuntimeDirFallsBackToAPrivateTempFolder) {
  TempDir tmp;
  ScopedEnv runtime("XDG_RUNTIME_DIR", "relative/dir");
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  auto paths = instance_paths();
  ASSERT_TRUE(paths) << paths.error();
  struct stat st {};
  ASSERT_EQ(lstat(paths->dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(paths->dir.parent_path(), tmp.path());

  // Someone else's folder, or one open to others, is refused.
  chmod(paths->dir.c_str(), 0755);
  EXPECT_FALSE(instance_paths());
  chmod(paths->dir.c_str(), 0700);
  std::filesystem::remove(paths->dir);
  std::filesystem::create_directory_symlink(tmp.path(), paths->dir);
  EXPECT_FALSE(instance_paths()) << "a link is refused";
}

TEST(SingleInstance, OverLongSocketPathIsRefusedClearly) {
  TempDir dir;
  const auto deep = dir.path() / std::string(120, 'd');
  std::filesystem::create_directories(deep);
  ScopedEnv runtime("XDG_RUNTIME_DIR", deep.string());
  auto paths = instance_paths();
  ASSERT_FALSE(paths);
  EXPECT_NE(paths.error().find("at most 107 fit"), std::string::npos) << paths.error();
}

}  // namespace
}  // namespace zendrik::test
