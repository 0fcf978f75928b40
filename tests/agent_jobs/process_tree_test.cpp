// Process identity read from /proc and the job's process tree, against real
// `sleep` processes each leading a group of its own. The test process is a
// child subreaper, so whatever its children leave behind is its own to reap.
#include "agent_jobs/process_tree.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "lib/json.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/test_time.h"

namespace zendrik::agent_job_process {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

class ProcessTreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  // Each sleeper leads its own group, so a signal to the group spares the test process and the
  // other sleepers. Its 300 seconds outlast the waits here, so an early end comes from a signal.
  static platform::Child sleeper() {
    platform::Command command("sleep");
    command.arg("300").new_process_group();
    auto child = platform::spawn(command);
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }

  // Reads up to the end of the stream and does not ask for a size first, as files under /proc
  // report a size of zero. A file that cannot be opened gives an empty string.
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Answers an empty object after a failed expectation, so the caller does not read from an error.
  static json::object own_identity(pid_t pid) {
    auto id = identity(static_cast<std::uint32_t>(pid));
    EXPECT_TRUE(id) << id.error();
    return id ? *id : json::object{};
  }
};

TEST_F(ProcessTreeTest, BirthIsTakenAfterTheLastClosingParenthesis) {
  // Fields 3..22 of a stat line; the start time is the 22nd field.
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 20 21\n";
  // The command name here is "a) 1 2 (b". Counting from the first parenthesis would take three
  // extra fields, "1", "2" and "(b)", and pick the wrong one as the birth. The blanks and newline
  // around the boot id are trimmed.
  auto id = identity_from(7, "7 (a) 1 2 (b)" + tail, "  boot-id\n");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(to_json(*id), R"({"birth":"424242","boot":"boot-id","pid":7})");

  // This line stops at field 21, one short of the start time, so it gives an error and not a wrong
  // birth. The next one has no closing parenthesis to count from.
  EXPECT_FALSE(identity_from(7, "7 (a) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n", "b"));
  EXPECT_FALSE(identity_from(7, "7 no name here at all", "b"));
}

TEST_F(ProcessTreeTest, ALiveChildsIdentityMatchesOneReadIndependently) {
  platform::Child child = sleeper();
  const std::string stat = slurp("/proc/" + std::to_string(child.pid()) + "/stat");
  // Skips the last parenthesis and the space after it, so the text begins with the state, field 3
  // of the line.
  const std::string after = stat.substr(stat.rfind(')') + 2);
  // Field 22 of the line is field 20 after the command name.
  std::size_t at = 0;
  // Each round steps past one space. After 19 rounds `at` stands on the 20th field of the
  // remaining text, which is field 22 of the whole line.
  for (int i = 1; i < 20; ++i) at = after.find(' ', at) + 1;
  const std::string birth = after.substr(at, after.find(' ', at) - at);
  const std::string boot(platform::trim(slurp("/proc/sys/kernel/random/boot_id")));

  const json::object id = own_identity(child.pid());
  EXPECT_EQ(id.at("birth"), birth.c_str());
  EXPECT_EQ(id.at("boot"), boot.c_str());
  EXPECT_EQ(id.at("pid"), child.pid());
  platform::terminate(child);
  // Once the process has been terminated, its pid no longer yields an identity.
  EXPECT_FALSE(identity(static_cast<std::uint32_t>(child.pid())));
}

TEST_F(ProcessTreeTest, TreeFromARecordKeepsValidChildrenOrderedByPid) {
  const json::value record = parse_json(R"({
    "identity": {"birth": "1", "boot": "b", "pid": 9},
    "processScope": {"kind": "namespace"},
    "children": [
      {"pid": 42, "birth": "first"}, {"pid": 300}, {"pid": -1}, {"pid": 4294967296},
      {"pid": "42"}, {"pid": 7}, {"pid": 42, "birth": "later"}, {"pid": 45}, "x"
    ]})")
                                 .value();
  const ProcessTree tree = ProcessTree::from_record(record.as_object());
  EXPECT_EQ(to_json(tree.identity), R"({"birth":"1","boot":"b","pid":9})");
  EXPECT_EQ(to_json(tree.scope), R"({"kind":"namespace"})");
  // Entries with a negative pid, a pid given as text or no object at all are dropped, and so is
  // 4294967296, one more than 32 bits hold. The second entry for 42 replaces the first. The order
  // is numeric: as text, 300 would come before 42.
  EXPECT_EQ(to_json(tree.snapshot()),
            R"([{"pid":7},{"pid":42,"birth":"later"},{"pid":45},{"pid":300}])");

  // Missing or wrongly typed keys give an empty tree and no error: the identity is null and there
  // are no children.
  const ProcessTree bare = ProcessTree::from_record(json::object{{"children", "none"}});
  EXPECT_TRUE(bare.identity.is_null());
  EXPECT_EQ(to_json(bare.snapshot()), "[]");
}

TEST_F(ProcessTreeTest, OnlyAMatchingIdentityIsSignalled) {
  platform::Child main = sleeper();
  platform::Child child = sleeper();
  const json::object main_id = own_identity(main.pid());
  const json::object child_id = own_identity(child.pid());

  struct Case {
    const char* name;
    const char* key;
    const char* value;
  };
  for (const Case& c : {Case{"another birth", "birth", "1"}, Case{"another boot", "boot", "x"}}) {
    ProcessTree tree;
    json::object stale_main = main_id;
    // One key is changed at a time while the pid stays right, so birth and boot must each be
    // enough to stop the signal.
    stale_main[c.key] = c.value;
    json::object stale_child = child_id;
    stale_child[c.key] = c.value;
    tree.identity = stale_main;
    tree.children[static_cast<std::uint32_t>(child.pid())] = stale_child;
    tree.terminate();
    // An empty answer from `try_wait` means the process is still running after `terminate`.
    EXPECT_FALSE(main.try_wait()) << c.name;
    EXPECT_FALSE(child.try_wait()) << c.name;
    // A stale child is dropped by observe, and so never waited for.
    tree.observe();
    EXPECT_TRUE(tree.children.empty()) << c.name;
  }

  ProcessTree tree;
  tree.identity = main_id;
  // The second sleeper is no descendant of the first and leads a group of its own, so it is
  // reached through this entry alone.
  tree.children[static_cast<std::uint32_t>(child.pid())] = child_id;
  tree.terminate();
  EXPECT_EQ(main.wait().signal, SIGKILL);
  EXPECT_EQ(child.wait().signal, SIGKILL);
}

TEST_F(ProcessTreeTest, WaitStoppedNeedsTwoClearPassesAndOutwaitsNoZombie) {
  // A live child: the first pass kills it and a reaper collects it.
  platform::Child gone = sleeper();
  ProcessTree tree;
  tree.children[static_cast<std::uint32_t>(gone.pid())] = own_identity(gone.pid());
  // The reaper has to run alongside the wait. Without it the killed child would remain a zombie
  // with a matching identity, and `wait_stopped` would give up, as the second part shows.
  std::thread reaper([&] { EXPECT_EQ(gone.wait().signal, SIGKILL); });
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(tree.wait_stopped());
  // One clear look is not enough: a second pass must confirm it, so at least kStopPass goes by
  // even though the child dies quickly.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kStopPass);
  reaper.join();

  // A killed child that is not reaped keeps its identity as a zombie.
  platform::Child zombie = sleeper();
  ProcessTree lingering;
  lingering.children[static_cast<std::uint32_t>(zombie.pid())] = own_identity(zombie.pid());
  ASSERT_EQ(::kill(zombie.pid(), SIGKILL), 0);
  // Waits for the death without collecting it. The process stays a zombie, and its entry under
  // /proc still gives the same identity.
  ASSERT_TRUE(
      zombie.wait_for(std::chrono::steady_clock::now() + test::scaled(10s), platform::Reap::no));
  started = std::chrono::steady_clock::now();
  EXPECT_FALSE(lingering.wait_stopped());
  // The false answer comes after the full kStopWait, so the zombie was looked at until the time
  // ran out.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kStopWait);
  EXPECT_EQ(zombie.wait().signal, SIGKILL);

  ProcessTree empty;
  started = std::chrono::steady_clock::now();
  EXPECT_TRUE(empty.wait_stopped());
  // A tree with nothing in it still takes both passes, so even the quickest success costs
  // kStopPass.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kStopPass);
}

}  // namespace
}  // namespace zendrik::agent_job_process
