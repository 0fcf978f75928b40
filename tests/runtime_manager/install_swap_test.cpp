// The paired swap of runtime, worker and record, with the previous files
// kept as ".prev" and everything rolled back when a rename fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "runtime_manager/install_swap.h"
#include "support/temp_dir.h"

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class InstallSwap : public ::testing::Test {
 protected:
  fs::path bin() const { return dir_.path(); }
  fs::path runtime() const { return bin() / "kavorent-runtime"; }
  fs::path worker() const { return bin() / "kavorent-worker"; }
  fs::path record() const { return bin() / "runtime-version.json"; }

  // Writes the three ".download" files of one release and swaps them in.
  std::expected<void, std::string> install(std::string_view release) const {
    SwapList pairs;
    for (const fs::path& target : {runtime(), worker(), record()}) {
      const fs::path download = with_extension(target, "download");
      dir_.write(download.filename().string(),
                 std::string(release) + ":" + target.filename().string());
      pairs.emplace_back(download, target);
    }
    return swap_installed_binaries(pairs);
  }

  test::TempDir dir_;
};

TEST_F(InstallSwap, NamesReplaceTheExtension) {
  EXPECT_EQ(with_extension("/b/runtime-version.json", "prev"), fs::path("/b/runtime-version.prev"));
  EXPECT_EQ(with_extension("/b/kavorent-runtime", "download"),
            fs::path("/b/kavorent-runtime.download"));
}

TEST_F(InstallSwap, FirstInstallMakesNoPrevSecondKeepsTheFirst) {
  ASSERT_TRUE(install("one"));
  EXPECT_EQ(read(runtime()), "one:kavorent-runtime");
  for (const fs::path& target : {runtime(), worker(), record()}) {
    EXPECT_FALSE(fs::exists(with_extension(target, "prev"))) << target;
    EXPECT_FALSE(fs::exists(with_extension(target, "download"))) << target;
  }

  ASSERT_TRUE(install("two"));
  EXPECT_EQ(read(runtime()), "two:kavorent-runtime");
  EXPECT_EQ(read(bin() / "kavorent-runtime.prev"), "one:kavorent-runtime");
  EXPECT_EQ(read(bin() / "kavorent-worker.prev"), "one:kavorent-worker");
  EXPECT_EQ(read(bin() / "runtime-version.prev"), "one:runtime-version.json");
}

TEST_F(InstallSwap, AFailingRecordRenameRestoresThePair) {
  ASSERT_TRUE(install("one"));
  // A non-empty folder where the record's ".prev" goes: it cannot be
  // removed, and the record cannot be renamed onto it.
  dir_.write("runtime-version.prev/keep", "x");

  auto result = install("two");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::generic_category().message(EISDIR));
  EXPECT_EQ(read(runtime()), "one:kavorent-runtime");
  EXPECT_EQ(read(worker()), "one:kavorent-worker");
  EXPECT_EQ(read(record()), "one:runtime-version.json");
  // The record's download was never moved.
  EXPECT_EQ(read(bin() / "runtime-version.download"), "two:runtime-version.json");
}

TEST_F(InstallSwap, RollbackRepairsATargetAnEarlierSwapLeftMissing) {
  ASSERT_TRUE(install("one"));
  ASSERT_TRUE(install("two"));
  // An earlier swap that stopped after moving the worker aside.
  fs::remove(worker());
  fs::remove(bin() / "runtime-version.prev");
  dir_.write("runtime-version.prev/keep", "x");

  ASSERT_FALSE(install("three"));
  EXPECT_EQ(read(runtime()), "two:kavorent-runtime");
  EXPECT_EQ(read(worker()), "one:kavorent-worker");
  EXPECT_EQ(read(record()), "two:runtime-version.json");
}

}  // namespace
}  // namespace zendrik::runtime_manager
