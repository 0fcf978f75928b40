// The local build sync end to end: a temporary HOME with the runtime
// stand-in's cpu build installed, a build folder holding copies of its
// vulkan build (modification times set with utimensat), and the stand-in
// runtime running or not.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "control_app.h"
#include "runtime_manager/install_commands.h"
#include "runtime_manager/install_state.h"
#include "runtime_manager/local_build_sync.h"
#include "runtime_manager/runtime_hashes.h"
#include "runtime_manager/runtime_state.h"
#include "runtime_manager/status.h"
#include "stand_in_fixture.h"
#include "support/temp_dir.h"

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// Sets the file's modification time to now + offset.
void age(const fs::path& path, std::chrono::seconds offset) {
  const auto when = std::chrono::system_clock::now() + offset;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  timespec times[2];
  // UTIME_OMIT leaves the access time as it is, and the seconds field of that entry is then
  // ignored.
  times[0].tv_nsec = UTIME_OMIT;
  // Splits the nanosecond count into the two timespec fields: 1,500,000,000 becomes 1 s and
  // 500,000,000 ns.
  times[1].tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Gives both files the time now + offset.
void same_time(const fs::path& one, const fs::path& other, std::chrono::seconds offset) {
  // The clock is read once and the result copied to the other file. Two calls of age() would read
  // it twice and leave the times slightly apart, so the files would no longer count as equal by
  // time.
  age(one, offset);
  fs::last_write_time(other, fs::last_write_time(one));
}

// A different build of the same size.
void patch_first_byte(const fs::path& path) {
  std::fstream patch(path, std::ios::in | std::ios::out | std::ios::binary);
  const char first = static_cast<char>(patch.get());
  // Reading moved the position to 1, so it must go back for the write to hit the first byte; a
  // file stream also needs a seek between reading and writing.
  patch.seekp(0);
  // XOR with a nonzero value always yields another byte, for example 0x7f becomes 0x01, while the
  // size stays the same.
  patch.put(static_cast<char>(first ^ 0x7e));
}

std::string hash(const fs::path& path) {
  return sha256_file(path).value_or("<none>");
}

class LocalBuildSync : public ::testing::Test {
 protected:
  LocalBuildSync() {
    base_ = "http://127.0.0.1:" + std::to_string(test::free_loopback_port());
    // An age of 60 s puts the files past the settling period, so tests that are not about settling
    // are not held up by it.
    fill_build("vulkan", -60s);
  }
  ~LocalBuildSync() override { app_.call("runtime_manager_stop", test::payload(base_)); }

  fs::path build() const { return build_.path(); }
  // The build folder's two files: copies of one stand-in variant, aged.
  void fill_build(std::string_view variant, std::chrono::seconds offset) const {
    for (std::string_view name : {"kavorent-runtime", "kavorent-worker"}) {
      const fs::path file = build() / name;
      // Overwriting is needed because the constructor has already filled the folder when a test
      // calls this again.
      fs::copy_file(test::stand_in_program(name, variant), file,
                    fs::copy_options::overwrite_existing);
      // Has to follow the copy: the freshly written file carries the current time, and the sync
      // would answer "settling".
      age(file, offset);
    }
  }
  Answer sync(std::string_view folder) {
    // The folder goes through to_json_string so that quotes or backslashes in a path cannot break
    // the payload.
    return app_.call("runtime_manager_sync_local_build",
                     test::payload(base_, R"("localBuildDir":)" + to_json_string(folder)),
                     std::chrono::seconds(120));
  }
  Answer sync() { return sync(build().native()); }
  // Folds an answer into one comparable text: the failure message in "<failed: ...>", the reason
  // when nothing was installed, or "<updated>" when the answer succeeded without a reason.
  std::string reason(const Answer& answer) const {
    if (!answer.ok || !answer.value.is_object())
      return "<failed: " + json::serialize(answer.value) + ">";
    const auto* found = answer.value.as_object().if_contains("reason");
    return found && found->is_string() ? std::string(found->as_string()) : "<updated>";
  }
  // A missing record file reads as empty text, which the rollback test relies on.
  std::string record_text() const {
    std::ifstream in(home_.bin_dir() / "runtime-version.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  test::StandInOptions at_port(std::vector<std::string> modes = {}) const {
    test::StandInOptions options;
    options.modes = std::move(modes);
    options.port = static_cast<std::uint16_t>(std::stoi(base_.substr(base_.rfind(':') + 1)));
    return options;
  }

  test::StandInHome home_{"cpu"};
  test::TempDir build_;
  std::string base_;
  test::ControlApp app_;
};

TEST_F(LocalBuildSync, AnswersInstallingWhileAnotherRuntimeCommandRuns) {
  // Holding the guard plays another runtime command in progress. The sync must answer successfully
  // with a reason, not with an error.
  auto held = InstallBusyGuard::take();
  ASSERT_TRUE(held);
  const Answer answer = sync();
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, json::value({{"reason", "installing"}, {"updated", false}}));
  EXPECT_EQ(hash(home_.runtime_binary()), hash(test::stand_in_program("kavorent-runtime", "cpu")));
}

TEST_F(LocalBuildSync, RefusesABlankFolderAndABuildWithoutItsPair) {
  // A folder of blanks counts as not set, the same as an empty one.
  const Answer blank = sync("   ");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.value, "Папка локальной сборки runtime не задана");

  // The home still has a worker installed, so a runtime without its worker would break the pair
  // and is refused.
  fs::remove(build() / "kavorent-worker");
  const Answer unpaired = sync();
  EXPECT_FALSE(unpaired.ok);
  EXPECT_EQ(unpaired.value,
            json::value("В " + build().native() +
                        " нет kavorent-worker: runtime и worker ставятся только парой "
                        "из одной сборки"));
  // The refusal comes before anything is staged in the bin folder.
  EXPECT_FALSE(fs::exists(home_.bin_dir() / "kavorent-runtime.download"));

  // With both files gone, the missing runtime is the one reported.
  fs::remove(build() / "kavorent-runtime");
  const Answer empty = sync();
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.value, json::value("В " + build().native() + " нет kavorent-runtime"));

  // With no worker installed, the runtime alone is installed.
  fill_build("vulkan", -60s);
  fs::remove(build() / "kavorent-worker");
  // The pair rule depends on the installed side too: with no worker there, a lone runtime is
  // accepted and no worker appears.
  fs::remove(home_.worker_binary());
  EXPECT_EQ(reason(sync()), "<updated>");
  EXPECT_EQ(hash(home_.runtime_binary()), hash(build() / "kavorent-runtime"));
  EXPECT_FALSE(fs::exists(home_.worker_binary()));
}

TEST_F(LocalBuildSync, ChangeDetectionTable) {
  const fs::path runtime = home_.runtime_binary();
  // A row's arrange step works on whatever the rows before it left behind; the home and the build
  // folder are not reset between rows.
  struct Case {
    std::string_view name;
    std::function<void()> arrange;
    std::string_view reason;
  };
  // Row order matters. The first row changes nothing in the home, the second installs vulkan, and
  // the next ones copy the installed files back into the build folder to start from equal pairs.
  // The last row needs the install made just before it. An age of 5 s counts as settling and one
  // of 16 s as settled.
  const Case cases[] = {
      {"a build file written 5 s ago is still settling",
       [&] { age(build() / "kavorent-worker", -5s); }, "settling"},
      {"a build file from the future does not settle",
       [&] { age(build() / "kavorent-worker", 3600s); }, "<updated>"},
      {"same size and time as the installed files: current without reading contents",
       [&] {
         fs::copy_file(runtime, build() / "kavorent-runtime", fs::copy_options::overwrite_existing);
         fs::copy_file(home_.worker_binary(), build() / "kavorent-worker",
                       fs::copy_options::overwrite_existing);
         // The contents now differ while size and time will match, so "current" can only come from
         // a check that does not read the files. The times are set afterwards because this write
         // changes them.
         patch_first_byte(build() / "kavorent-runtime");
         same_time(runtime, build() / "kavorent-runtime", -60s);
         same_time(home_.worker_binary(), build() / "kavorent-worker", -60s);
       },
       "current"},
      {"same size, other bytes, older than the installed file: changed",
       [&] {
         fs::copy_file(runtime, build() / "kavorent-runtime", fs::copy_options::overwrite_existing);
         fs::copy_file(home_.worker_binary(), build() / "kavorent-worker",
                       fs::copy_options::overwrite_existing);
         patch_first_byte(build() / "kavorent-runtime");
         // The installed runtime is newer than the build's, 30 s against 60 s old, yet the
         // differing bytes must still lead to an install: a newer target alone is no proof of
         // being current.
         age(runtime, -30s);
         age(build() / "kavorent-runtime", -60s);
         age(build() / "kavorent-worker", -60s);
       },
       "<updated>"},
      {"same size, target older, same hash: current",
       [&] {
         fs::copy_file(runtime, build() / "kavorent-runtime", fs::copy_options::overwrite_existing);
         fs::copy_file(home_.worker_binary(), build() / "kavorent-worker",
                       fs::copy_options::overwrite_existing);
         // Installed files ten minutes old and build files one minute old disagree on time, so
         // equality has to be settled by the hash.
         age(runtime, -600s);
         age(home_.worker_binary(), -600s);
         age(build() / "kavorent-runtime", -60s);
         age(build() / "kavorent-worker", -60s);
       },
       "current"},
      {"a missing target has changed",
       [&] {
         fill_build("cpu", -60s);
         // The build folder holds the cpu pair and the installed runtime is gone, so the sync must
         // treat absence as a change.
         fs::remove(runtime);
       },
       "<updated>"},
      {"a build written 15 s ago has settled", [&] { fill_build("vulkan", -16s); }, "<updated>"},
      {"a second sync finds nothing to do", [] {}, "current"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(reason(sync()), c.reason);
  }
}

TEST_F(LocalBuildSync, AnInstalledFileFoundEqualByItsHashTakesTheBuildFilesTime) {
  for (const auto& [installed, name] : {std::pair{home_.runtime_binary(), "kavorent-runtime"},
                                        std::pair{home_.worker_binary(), "kavorent-worker"}}) {
    // The contents are equal and the times differ by nine minutes, which forces the comparison by
    // hash.
    fs::copy_file(installed, build() / name, fs::copy_options::overwrite_existing);
    age(installed, -600s);
    age(build() / name, -60s);
  }
  // No install takes place, yet the sync still writes to the home: it sets the installed files'
  // times to those of the build files.
  EXPECT_EQ(reason(sync()), "current");
  // The next check compares the times and reads neither file.
  EXPECT_EQ(fs::last_write_time(home_.runtime_binary()),
            fs::last_write_time(build() / "kavorent-runtime"));
  EXPECT_EQ(fs::last_write_time(home_.worker_binary()),
            fs::last_write_time(build() / "kavorent-worker"));
}

TEST_F(LocalBuildSync, AFolderInTheHomeIsFoundThroughTilde) {
  const fs::path folder = home_.home() / "build";
  fs::create_directories(folder);
  for (std::string_view name : {"kavorent-runtime", "kavorent-worker"}) {
    fs::copy_file(build() / name, folder / name);
    // The copies would otherwise carry the current time and count as settling.
    age(folder / name, -60s);
  }
  // The blanks around the path are trimmed and "~" becomes the temporary home; the record checked
  // below holds the expanded path.
  const Answer answer = sync(" ~/build ");
  EXPECT_EQ(reason(answer), "<updated>");
  EXPECT_EQ(hash(home_.runtime_binary()), hash(folder / "kavorent-runtime"));
  // The local record: exactly three members, the release members gone.
  const json::object record = json::parse(record_text()).as_object();
  EXPECT_EQ(record.size(), 3u);
  EXPECT_EQ(record.at("source"), "local");
  EXPECT_EQ(record.at("path"), json::value(folder.native()));
  EXPECT_TRUE(record.at("installedAtUnixSeconds").is_number());
  // No runtime was running before the sync, so none is started after it.
  EXPECT_EQ(answer.value.at("status").at("state"), json::value("stopped"));
}

TEST_F(LocalBuildSync, ABusyOrForeignRuntimeIsLeftAlone) {
  const std::string before = hash(home_.runtime_binary());
  home_.write_modes({"busy"});
  test::StandInRuntime running(home_, at_port());
  EXPECT_EQ(reason(sync()), "busy");

  home_.write_modes({"foreign"});
  const Answer foreign = sync();
  EXPECT_EQ(reason(foreign), "runtime_unresponsive");
  EXPECT_TRUE(foreign.value.at("status").is_object());
  // Neither answer may touch the installed file or leave a staged copy.
  EXPECT_EQ(hash(home_.runtime_binary()), before);
  EXPECT_FALSE(fs::exists(home_.bin_dir() / "kavorent-runtime.download"));
}

TEST_F(LocalBuildSync, ARunningRuntimeIsStoppedSwappedAndStartedAgain) {
  const std::string old_hash = hash(home_.runtime_binary());
  test::StandInRuntime running(home_, at_port());
  // Sent without waiting, so that this thread can poll the status while the sync works.
  auto pending =
      app_.send("runtime_manager_sync_local_build",
                test::payload(base_, R"("localBuildDir":)" + to_json_string(build().native())));
  std::set<std::string> details;
  RuntimeOptions options;
  options.base_url = base_;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (pending->answers().empty() && std::chrono::steady_clock::now() < deadline) {
    const json::value status = runtime_status_impl(app_.state(), options);
    if (status.at("detail").is_string())
      details.insert(std::string(status.at("detail").as_string()));
    // A short pause, since copying local files may take little time and its detail text must be
    // caught at least once.
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(pending->wait_for(1, 10s));
  const Answer answer = pending->answers().at(0);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_TRUE(details.contains("копирую локальную сборку"));
  EXPECT_TRUE(app_.state().install.with([](auto& value) { return !value.has_value(); }).value());
  EXPECT_EQ(hash(home_.bin_dir() / "kavorent-runtime.prev"), old_hash);
  // The hash is reported by the running process, so it shows a restart with the new build and not
  // merely a replaced file.
  EXPECT_EQ(answer.value.at("status").at("system").at("runtime_sha256"),
            json::value(hash(build() / "kavorent-runtime")));
}

TEST_F(LocalBuildSync, ARuntimeThatKeepsItsPortLeavesTheStagedCopies) {
  const std::string old_hash = hash(home_.runtime_binary());
  test::StandInRuntime running(home_, at_port({"shutdown-delay:30000"}));
  const Answer answer = sync();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Runtime не освободил порт. Локальная сборка не установлена.");
  EXPECT_EQ(hash(home_.runtime_binary()), old_hash);
  // The copies were staged before the runtime was asked to stop, and they remain when the sync
  // gives up; the installed file is untouched.
  EXPECT_EQ(hash(home_.bin_dir() / "kavorent-runtime.download"),
            hash(build() / "kavorent-runtime"));
  EXPECT_TRUE(fs::exists(home_.bin_dir() / "kavorent-worker.download"));
  EXPECT_TRUE(app_.state().install.with([](auto& value) { return !value.has_value(); }).value());
}

TEST_F(LocalBuildSync, AFailedSwapRollsBackAndRestartsTheRuntime) {
  const std::string old_hash = hash(home_.runtime_binary());
  // The worker's previous copy cannot be made: its name is a folder in use.
  fs::create_directories(home_.bin_dir() / "kavorent-worker.prev" / "in-use");
  // The runtime runs the installed cpu build when the swap fails, so the sync has to bring that
  // same build back up.
  test::StandInRuntime running(home_, at_port());
  const Answer answer = sync();
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(std::string(answer.value.is_string() ? answer.value.as_string() : "").empty());
  EXPECT_EQ(hash(home_.runtime_binary()), old_hash);
  RuntimeOptions options;
  options.base_url = base_;
  const json::value status = runtime_status_impl(app_.state(), options);
  // The old hash reported by a live runtime shows both the rollback and the restart.
  EXPECT_EQ(status.at("system").at("runtime_sha256"), json::value(old_hash));
  // No record existed before, and a failed swap must not leave one that describes the local build.
  EXPECT_EQ(record_text(), "");
}

}  // namespace
}  // namespace zendrik::runtime_manager

namespace zendrik::runtime_manager {
namespace {

TEST_F(LocalBuildSync, ARuntimeThisApplicationStartedIsRestartedWithTheNewBuild) {
  const Answer started = app_.call("runtime_manager_start", test::payload(base_));
  ASSERT_TRUE(started.ok) << started.value;
  ASSERT_EQ(started.value.at("state"), json::value("running")) << started.value;
  const Answer answer = sync();
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value.at("status").at("system").at("runtime_sha256"),
            json::value(hash(build() / "kavorent-runtime")));
}

}  // namespace
}  // namespace zendrik::runtime_manager
