// Finding the runtime and sidecar executables: planted files show the order;
// nothing under the working folder is ever found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/folders.h"
#include "runtime_manager/lookup.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;

// Checks the search order for the runtime and for sidecar programs, first as lists of candidate
// paths computed from a LookupPlaces value, then with files planted in temporary folders. The file
// tests plant from the last place to the first, so each new file must win over those already
// there. HOME, PATH and the working folder are changed through scoped helpers, since the lookups
// depend on the process environment. Several tests also place a matching program in the working
// folder and expect it not to be found.
fs::path plant(const test::TempDir& dir, const std::string& relative) {
  return dir.write(relative, "#!/bin/sh\n");
}

// Changes the working folder for one scope.
class ScopedCwd {
 public:
  // The old folder is saved in the initializer list, before the body changes it.
  explicit ScopedCwd(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  // Declare the guard after the temporary folder it enters, so that the working folder is restored
  // before that folder is removed.
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// These folders are searched whatever HOME and PATH say, so a runtime really installed there would
// be found where the tests expect nothing.
bool system_has_runtime() {
  for (const char* p : {"/usr/local/bin/kavorent-runtime", "/opt/homebrew/bin/kavorent-runtime",
                        "/opt/kavorent/bin/kavorent-runtime"})
    if (fs::exists(p)) return true;
  return false;
}

TEST(RuntimeLookup, CandidateOrder) {
  LookupPlaces places;
  places.home = "/h";
  // An empty entry and "." both mean the working folder and "rel/bin" is relative to it, so all
  // three are dropped. "/p2/" stays and gives "/p2/kavorent-runtime" without a doubled slash.
  places.path = "/p1::.:rel/bin:/p2/";
  places.resources = fs::path("/app");
  places.executable = fs::path("/app/zendrik-desktop");
  const std::vector<fs::path> expected = {
      "/h/.kavorent/bin/kavorent-runtime",
      "/h/.local/bin/kavorent-runtime",
      "/usr/local/bin/kavorent-runtime",
      "/opt/homebrew/bin/kavorent-runtime",
      "/opt/kavorent/bin/kavorent-runtime",
      "/app/bin/kavorent-runtime",
      "/p1/kavorent-runtime",
      "/p2/kavorent-runtime",
  };
  EXPECT_EQ(runtime_binary_candidates(places), expected);

  // No home, a relative home: no home candidates, nothing relative.
  for (std::optional<std::string> home :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative")}) {
    // An unset, empty or relative home must drop both home candidates, which makes the first
    // system folder the front of the list.
    places.home = home;
    for (const fs::path& candidate : runtime_binary_candidates(places))
      EXPECT_TRUE(candidate.is_absolute()) << candidate;
    EXPECT_EQ(runtime_binary_candidates(places).front(), "/usr/local/bin/kavorent-runtime");
  }
}

TEST(RuntimeLookup, PlantedFilesInATemporaryHome) {
  if (system_has_runtime()) GTEST_SKIP() << "this machine has a runtime in a system folder";
  test::TempDir home, path_a, path_b;
  test::ScopedEnv home_env("HOME", home.path().string());
  test::ScopedEnv path_env("PATH", path_a.path().string() + ":" + path_b.path().string());

  EXPECT_EQ(find_runtime_binary(), std::nullopt);
  const fs::path in_b = plant(path_b, "kavorent-runtime");
  EXPECT_EQ(find_runtime_binary(), in_b);
  const fs::path in_a = plant(path_a, "kavorent-runtime");
  EXPECT_EQ(find_runtime_binary(), in_a);
  const fs::path local = plant(home, ".local/bin/kavorent-runtime");
  EXPECT_EQ(find_runtime_binary(), local);
  const fs::path managed = plant(home, ".kavorent/bin/kavorent-runtime");
  EXPECT_EQ(find_runtime_binary(), managed);

  // A folder of that name is no file; a link to a file is (no execute test).
  fs::remove(managed);
  // A folder now has the managed name, and the search must go on to the next candidate, the one in
  // .local/bin.
  fs::create_directories(managed);
  EXPECT_EQ(find_runtime_binary(), local);
  fs::remove(managed);
  fs::create_symlink(in_b, managed);
  // The answer is the link's own path, not the file it points to.
  EXPECT_EQ(find_runtime_binary(), managed);
  fs::remove(managed);
  // A link whose target does not exist counts as no file, so the search falls through again.
  fs::create_symlink(home.path() / "missing", managed);
  EXPECT_EQ(find_runtime_binary(), local);
}

TEST(RuntimeLookup, NothingUnderTheWorkingFolder) {
  if (system_has_runtime()) GTEST_SKIP() << "this machine has a runtime in a system folder";
  test::TempDir work, home;
  plant(work, "bin/kavorent-runtime");
  plant(work, "kavorent-runtime");
  plant(work, ".kavorent/bin/kavorent-runtime");
  plant(work, ".local/bin/kavorent-runtime");
  ScopedCwd cwd(work.path());
  // Every entry here leads to the working folder, where matching files are planted both directly
  // and under bin.
  test::ScopedEnv path_env("PATH", ".::bin");
  {
    test::ScopedEnv home_env("HOME", home.path().string());
    EXPECT_EQ(find_runtime_binary(), std::nullopt);
  }
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    test::ScopedEnv home_env("HOME", value);  // the data root would be ./.kavorent
    EXPECT_EQ(find_runtime_binary(), std::nullopt);
  }
}

TEST(SidecarLookup, FolderMajorWithOverrideFirst) {
  test::TempDir root;
  LookupPlaces places;
  places.home = (root.path() / "home").string();
  places.executable = root.path() / "app/zendrik-desktop";
  places.resources = root.path() / "res";
  places.app_data = root.path() / "data";
  const fs::path extra = root.path() / "extra";

  // Both names are tried within a folder before the next folder is looked at, the plain one ahead
  // of the one with the platform suffix. The override comes before all folders.
  auto candidates = sidecar_candidates(places, "svc", root.path() / "override", {extra});
  const std::vector<fs::path> expected = {
      root.path() / "override",
      root.path() / "app/svc",
      root.path() / "app/svc-x86_64-unknown-linux-gnu",
      root.path() / "res/svc",
      root.path() / "res/svc-x86_64-unknown-linux-gnu",
      root.path() / "res/bin/svc",
      root.path() / "res/bin/svc-x86_64-unknown-linux-gnu",
      root.path() / "res/binaries/svc",
      root.path() / "res/binaries/svc-x86_64-unknown-linux-gnu",
      root.path() / "data/components/svc",
      root.path() / "data/components/svc-x86_64-unknown-linux-gnu",
      extra / "svc",
      extra / "svc-x86_64-unknown-linux-gnu",
      root.path() / "home/.local/bin/svc",
      root.path() / "home/.local/bin/svc-x86_64-unknown-linux-gnu",
      "/usr/local/bin/svc",
      "/usr/local/bin/svc-x86_64-unknown-linux-gnu",
      "/opt/homebrew/bin/svc",
      "/opt/homebrew/bin/svc-x86_64-unknown-linux-gnu",
  };
  EXPECT_EQ(candidates, expected);

  // The process id makes the name unique, so a program on the machine cannot satisfy the search in
  // the fixed system folders.
  const std::string name = "zendrik-test-sidecar-" + std::to_string(::getpid());
  const auto find = [&] {
    // An override that does not exist is skipped and the ordinary candidates are searched.
    return find_sidecar_binary(places, name, root.path() / "no-such-override", {extra});
  };
  EXPECT_EQ(find(), std::nullopt);
  const fs::path late_plain = root.write("home/.local/bin/" + name, "x");
  EXPECT_EQ(find(), late_plain);
  const fs::path early_suffixed =
      root.write("data/components/" + name + "-x86_64-unknown-linux-gnu", "x");
  EXPECT_EQ(find(), early_suffixed) << "a suffixed name in an earlier folder wins";
  const fs::path early_plain = root.write("data/components/" + name, "x");
  EXPECT_EQ(find(), early_plain) << "the plain name wins within one folder";
  const fs::path override_file = root.write("override", "x");
  // With all the other files still in place, an existing override is the one returned.
  EXPECT_EQ(find_sidecar_binary(places, name, override_file, {extra}), override_file);
}

TEST(SidecarLookup, FallsBackToTheToolLookupButNotToTheWorkingFolder) {
  test::TempDir root, tools, work;
  LookupPlaces places;
  // Home, resources and executable stay unset, so the tool can be reached through PATH.
  places.app_data = root.path() / "data";
  const std::string name = "zendrik-test-tool-" + std::to_string(::getpid());
  const fs::path tool = tools.write(name, "#!/bin/sh\n");
  {
    test::ScopedEnv path_env("PATH", tools.path().string());
    EXPECT_EQ(find_sidecar_binary(places, name, std::nullopt, {}), tool);
  }
  work.write(name, "#!/bin/sh\n");
  ScopedCwd cwd(work.path());
  // The leading empty entry and "." both name the working folder, which holds a file of the right
  // name that must not be returned.
  test::ScopedEnv path_env("PATH", ":.");
  EXPECT_EQ(find_sidecar_binary(places, name, std::nullopt, {}), std::nullopt);
}

}  // namespace
}  // namespace zendrik::runtime_manager
