// The start of a job: its time limit, its refusals in their order, replays,
// the limits on active jobs and records, server jobs, and permits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent_jobs/job_fixture.h"
#include "agent_jobs/store_files.h"
#include "agent_jobs/store_fixture.h"
#include "agent_tools/permits.h"
#include "lib/headless_app.h"
#include "lib/state_registry.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace zendrik::agent_jobs::test {
namespace {

using zendrik::test::run_unprivileged;
using zendrik::test::UnprivilegedUser;

// Values that are not positive finite numbers give the default of 120. The others are floored and
// then held between 5 and the tool's maximum, 28800 or 900 for the command tool. The sign is
// judged before the floor: 0.5 floors to 0 but gives 5, not 120.
TEST(JobStart, TheTimeLimitIsTheFloorHeldWithinTheToolsBounds) {
  struct Case {
    // A JSON value rather than a number, so that the table can also hold null and the string
    // "600".
    json::value seconds;
    bool command_tool;
    std::uint64_t limit;
  };
  const Case cases[] = {
      {0, false, 120},
      {-3, false, 120},
      {nullptr, false, 120},
      {"600", false, 120},
      {0.5, false, 5},
      {4, false, 5},
      {10.9, false, 10},
      {100000, false, 28800},
      {100000, true, 900},
      {1e300, false, 28800},
      {std::numeric_limits<double>::infinity(), false, 120},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(derived_timeout(c.seconds, c.command_tool), c.limit)
        << to_json(c.seconds) << (c.command_tool ? " (command tool)" : "");
  }
}

TEST(JobStart, BadIdsAndStoppedRunsAreRefusedBeforeAnythingHappens) {
  zendrik::test::TempDir dir;
  JobsFixture fixture(dir.path());
  // One id is too long at 257 characters, two hold a character that is refused, and one is empty.
  for (const std::string& id :
       {std::string(257, 'a'), std::string("a/b"), std::string("a b"), std::string()}) {
    auto refused = fixture.start(id, "true");
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), "job_invalid_request") << id;
  }
  // The run id is checked as well: the job id "j" is valid here, so the space in "run 1" is what
  // causes the refusal.
  json::object bad_run = start_request(fixture.project, "j", "true");
  bad_run["runId"] = "run 1";
  EXPECT_EQ(fixture.jobs->start(nullptr, bad_run).error(), "job_invalid_request");

  // A cancelled run, even one without jobs, refuses later starts; other runs
  // still pass that check.
  auto none = fixture.jobs->cancel_run(kScope, kRun);
  ASSERT_TRUE(none) << none.error();
  // Cancelling a run that never had a job succeeds with an empty list, and the run is still
  // remembered as cancelled.
  EXPECT_EQ(to_json(*none), R"({"jobs":[]})");
  EXPECT_EQ(fixture.start("j", "true").error(), "job_run_cancelled");
  json::object other_run = start_request(fixture.project, "j", "true");
  other_run["runId"] = "run-2";
  // Without automatic permission and without a permit this start must fail later on. Getting
  // job_permission_required instead of job_run_cancelled shows that the check for cancelled runs
  // was passed, and no job has to run for it.
  other_run["automatic"] = false;
  EXPECT_EQ(fixture.jobs->start(nullptr, other_run).error(), "job_permission_required");

  // After the process's shutdown nothing starts; a stop of one caller
  // refuses only that caller's starts.
  zendrik::test::TempDir second;
  // A store of its own, because the run is already cancelled in the first one and would give the
  // same error for another reason.
  JobsFixture stopped(second.path());
  std::atomic<bool> caller_stopped{true};
  EXPECT_EQ(
      stopped.jobs->start(nullptr, start_request(stopped.project, "j", "true"), &caller_stopped)
          .error(),
      "job_run_cancelled");
  // The next start passes no caller flag, so its refusal can only come from the shutdown.
  stopped.jobs->shutdown();
  EXPECT_EQ(stopped.start("j", "true").error(), "job_run_cancelled");
  // Neither refusal left a record or an output file.
  EXPECT_TRUE(std::filesystem::is_empty(stopped.folder / "jobs"));
}

TEST(JobStart, ReplaysAnswerTheJobAndTheNinthActiveJobIsRefused) {
  EXPECT_TRUE(run_unprivileged([](const UnprivilegedUser& user) {
    StateRegistry states;
    // The states must be registered before the app is built on them and before the permit state is
    // looked up. The test issues permits through the same registry that the start reaches through
    // the app.
    agent_tools::register_states(states);
    HeadlessApp app(states);
    auto permits = states.get<agent_tools::AgentJobState>();
    JobsFixture fixture(user.base);

    // Asked for: the permit is spent by the first start only.
    json::object asked = start_request(fixture.project, "asked", "sleep 600");
    asked["automatic"] = false;
    // This is the request the permit stands for. It has to match what the start derives from the
    // job's arguments, the time limit included, or the start is refused as the one for "wrong" is
    // below.
    json::object job_request{{"command", "sleep 600"},
                             {"mode", "command"},
                             {"path", fixture.project.string()},
                             {"readyUrl", nullptr},
                             {"timeoutSecs", 120}};
    auto permit = permits->issue(job_request);
    ASSERT_TRUE(permit) << permit.error();
    asked["permit"] = *permit;
    auto first = fixture.jobs->start(&app, asked);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->at("state"), "running");
    // The stored record holds the binding, but the view given to callers leaves it out.
    EXPECT_FALSE(first->contains("binding"));
    // The request still carries the spent permit. It is answered from the existing job, and the
    // equal identity shows that no second process was started.
    auto replay = fixture.jobs->start(&app, asked);
    ASSERT_TRUE(replay) << replay.error();
    EXPECT_EQ(replay->at("identity"), first->at("identity"));
    // If the permit state cannot be read, value_or(false) makes the check fail instead of passing
    // unnoticed.
    EXPECT_TRUE(permits->permits.with([](auto& p) { return p.empty(); }).value_or(false));

    json::object changed = asked;
    // The job id stays "asked" and the command differs, so the stored binding no longer matches.
    // The start is refused rather than answered with the old job or run as a new one.
    changed["args"].as_object()["command"] = "sleep 601";
    EXPECT_EQ(fixture.jobs->start(&app, changed).error(), "job_binding_changed");
    // A permit for another request is spent and refused.
    auto other = permits->issue(job_request);
    ASSERT_TRUE(other);
    json::object wrong = start_request(fixture.project, "wrong", "sleep 601");
    wrong["automatic"] = false;
    wrong["permit"] = *other;
    EXPECT_EQ(fixture.jobs->start(&app, wrong).error(), "job_permission_changed");
    json::object not_allowed = start_request(fixture.project, "denied", "true");
    // Only the route's permission is changed here, which is enough to refuse a start that brings
    // no permit.
    not_allowed["route"].as_object()["permission"] = "ask";
    EXPECT_EQ(fixture.jobs->start(&app, not_allowed).error(), "job_permission_required");

    // Seven more jobs, 1 to 7, join "asked" to make eight active ones. The refused starts above
    // take up no place.
    for (int i = 1; i < 8; ++i) {
      auto started = fixture.start("busy-" + std::to_string(i), "sleep 600");
      ASSERT_TRUE(started) << started.error();
    }
    EXPECT_EQ(fixture.start("ninth", "sleep 600").error(), "job_limit");
    // A replay is recognised before the limit is applied, so a known job still answers when a new
    // one would get job_limit.
    auto still = fixture.jobs->start(&app, asked);
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(still->at("state"), "running");

    auto all = fixture.jobs->cancel_run(kScope, kRun);
    ASSERT_TRUE(all) << all.error();
    // The eight are "asked" and the seven busy jobs; "ninth", "wrong" and "denied" never became
    // jobs.
    EXPECT_EQ(all->at("jobs").as_array().size(), 8u);
    for (const auto& view : all->at("jobs").as_array()) EXPECT_EQ(view.at("state"), "cancelled");
  }));
}

// A listener on 127.0.0.1 at a port the system picks.
struct Listener {
  platform::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port = 0;
  Listener() {
    // The zeroed address leaves sin_port at 0, which asks the system for a free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(fd.get(), 1), 0);
    // The chosen port is known only after the bind, so it is read back here, in network byte
    // order.
    EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    port = ntohs(address.sin_port);
  }
};

TEST(JobStart, ServerJobsProbeTheirPortAndThenMeetTheSandboxsRefusal) {
  EXPECT_TRUE(run_unprivileged([](const UnprivilegedUser& user) {
    JobsFixture fixture(user.base);
    auto server = [&](std::uint16_t port) {
      json::object request = start_request(fixture.project, "server", "python3 -m http.server");
      json::object& args = request["args"].as_object();
      args["mode"] = "server";
      args["ready_url"] = "http://127.0.0.1:" + std::to_string(port) + "/";
      return fixture.jobs->start(nullptr, request);
    };
    // Declared outside the block so that the same number can be tried again once the listener has
    // closed its socket.
    std::uint16_t port = 0;
    {
      Listener taken;
      port = taken.port;
      EXPECT_EQ(server(port).error(), "job_port_busy");
    }
    // The identical request now gets past the port check and fails at the sandbox, so the port is
    // probed first.
    EXPECT_EQ(server(port).error(), "job_sandbox_unavailable");
    // The command tool's jobs are command jobs whatever the arguments say.
    json::object command_tool = start_request(fixture.project, "tool", "true");
    command_tool["route"].as_object()["name"] = "project_run_command";
    command_tool["args"].as_object()["mode"] = "server";
    auto started = fixture.jobs->start(nullptr, command_tool);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->at("mode"), "command");
    EXPECT_EQ(started->at("url"), nullptr);
  }));
}

TEST(JobStart, TooLittleFreeSpaceRefusesTheStart) {
  EXPECT_TRUE(run_unprivileged(
      [](const UnprivilegedUser& user) {
        JobsFixture fixture(user.base / "small");
        EXPECT_EQ(fixture.start("j", "true").error(), "job_disk_space");
      },
      [](const UnprivilegedUser& user) {
        // This callback prepares the file system the first one works in, so it has to run before
        // it. Mounting and changing the owner need rights that the test body does not have.
        const fs::path small = user.base / "small";
        fs::create_directories(small);
        // A 60 MiB tmpfs bounds the free space whatever the host's disk holds.
        ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=60m,mode=0755"), 0);
        // The owner is changed after the mount, because the mount hides the directory made above
        // and brings a root of its own.
        ASSERT_EQ(::chown(small.c_str(), user.uid, user.gid), 0);
      }));
}

TEST(JobStart, AStartWhoseRecordCannotBeWrittenLeavesNoOutputBehind) {
  EXPECT_TRUE(run_unprivileged([](const UnprivilegedUser& user) {
    // The first record write fails; later ones go through.
    auto failed_once = std::make_shared<std::atomic<bool>>(false);
    JobHooks hooks;
    // The flag is shared through a pointer, so copies of the hook still count as one and the
    // failure happens once in total.
    hooks.persist = [failed_once](const fs::path& path, const json::value& record) {
      // exchange returns the old value: false on the first call, which fails, and true on later
      // calls, which go on to the real persist.
      if (!failed_once->exchange(true))
        return std::expected<void, std::string>(
            std::unexpected(std::string("job_storage_unavailable")));
      return persist(path, record);
    };
    JobsFixture fixture(user.base, hooks);
    EXPECT_EQ(fixture.start("again", "true").error(), "job_storage_unavailable");
    EXPECT_TRUE(fs::is_empty(fixture.folder / "jobs"));
    // The same id can be used again, since the failed start left nothing that would make this a
    // replay.
    auto retried = fixture.start("again", "true");
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(fixture.ended("again"), "succeeded");
  }));
}

TEST(JobStart, AFullHistoryIsRefusedBelowTheCapAndPrunedAtIt) {
  EXPECT_TRUE(run_unprivileged([](const UnprivilegedUser& user) {
    {
      Store store;
      // 256 records fill the default quota. Below the cap of 4096 a full history refuses the start
      // and does not drop an old record.
      for (int i = 0; i < 256; ++i) store.put(record("old-" + std::to_string(i)));
      JobsFixture fixture(store.dir.path());
      EXPECT_EQ(fixture.start("new", "true").error(), "job_history_limit");
    }
    Store store;
    // With the quota already at its cap it cannot be raised further, so the start has to make room
    // by removing a record.
    store.raw("job-quota.settings", R"({"records":4096,"version":1})");
    for (int i = 0; i < 4096; ++i) {
      json::object old = record("old-" + std::to_string(i));
      // The oldest is in the middle of the id order.
      old["startedAt"] = i == 2000 ? 1 : 100 + i;
      store.put(old, "out");
    }
    // Taken before the store is opened, so changes made by the open itself would show up too.
    const auto before = store.files();
    JobsFixture fixture(store.dir.path());
    auto started = fixture.start("new", "true");
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(fixture.ended("new"), "succeeded");
    auto after = store.files();
    const std::string gone = record_stem("old-2000");
    EXPECT_FALSE(after.contains(gone + ".json"));
    EXPECT_FALSE(after.contains(gone + ".output"));
    EXPECT_EQ(fixture.state("old-2000"), "");
    std::size_t same = 0;
    for (const auto& [name, bytes] : before) {
      // Both files of the pruned job are skipped, as they are expected to be missing.
      if (name.starts_with(gone)) continue;
      if (after.contains(name) && after.at(name) == bytes)
        ++same;
      else
        ADD_FAILURE() << name << " changed";
    }
    // 4096 records, 4096 outputs and the settings file make 8193 entries, of which 8191 must be
    // unchanged. The new job's files are not in the earlier snapshot and so are not counted.
    EXPECT_EQ(same, before.size() - 2);
    (void)user;
  }));
}

}  // namespace
}  // namespace zendrik::agent_jobs::test
