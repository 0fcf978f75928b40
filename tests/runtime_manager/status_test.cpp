// The status object and the start guard against scripted loopback peers,
// nothing at all, and own children the test puts in the slot.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/json/serialize.hpp>

#include "lib/json.h"
#include "runtime_app.h"
#include "runtime_manager/status.h"
#include "runtime_manager/system_info.h"
#include "support/http_responder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace zendrik::runtime_manager {
namespace {

namespace json = boost::json;

// Compared with the members in the order the status object holds them, so a new member has to be
// added here at its sorted place, not at the end.
const std::vector<std::string> kKeys = {
    "binaryFound", "binaryPath", "computeFallback", "dataDir", "detail", "endpointState", "error",
    "logPath",     "managed",    "modelsDir",       "pid",     "state",  "system"};

// A temporary HOME, no XDG data folder, an empty PATH folder: nothing of
// the machine's own leaks into the status.
class StatusTest : public ::testing::Test {
 protected:
  // The folders are declared before the variables that use their paths. Members are built in this
  // order and destroyed in reverse, so the environment is restored before the folders are removed.
  test::TempDir home_, path_;
  test::ScopedEnv home_env_{"HOME", home_.path().string()};
  // Unset, the data folder falls back to .local/share under HOME, which the log path below relies
  // on.
  test::ScopedEnv data_env_{"XDG_DATA_HOME", std::nullopt};
  // No program can be found by name while this holds, so the scripts and commands of these tests
  // give absolute paths.
  test::ScopedEnv path_env_{"PATH", path_.path().string()};
  RuntimeState state_;

  // Calls the implementation directly on the fixture's state, with no app or command table
  // between. Every call also checks the names and order of the members, so each test covers them
  // without saying so.
  json::object status(std::optional<std::string> base, std::optional<std::string> compute = {}) {
    RuntimeOptions options;
    options.base_url = std::move(base);
    options.compute = std::move(compute);
    json::value value = runtime_status_impl(state_, options);
    EXPECT_TRUE(value.is_object());
    std::vector<std::string> keys;
    for (const auto& member : value.get_object()) keys.emplace_back(member.key());
    EXPECT_EQ(keys, kKeys) << "exactly thirteen members, in byte order";
    return value.get_object();
  }
  // A base URL on a loopback port nothing holds, which the probe shows as
  // vacant (a machine without IPv6 cannot show that: the case is skipped).
  std::string free_base() {
    const std::string base = fmt::format("http://127.0.0.1:{}", test::closed_loopback_port());
    if (local_port_state(base) != LocalPortState::vacant) {
      ADD_FAILURE() << "no port shows as vacant here";
    }
    return base;
  }
  // Puts a text where an earlier failure would have left it, which lets a test begin with a known
  // last error.
  void set_error(std::string text) {
    (void)state_.error.with([&](std::string& e) { e = std::move(text); });
  }
  // The fallback text differs from the empty string, so a poisoned lock can't pass for "no error
  // stored".
  std::string stored_error() {
    return state_.error.with_or([](const std::string& e) { return e; }, std::string("(poisoned)"));
  }
  // Replaces whatever the slot held. The script needs absolute paths since PATH is an empty
  // folder, and it should use exec for a long sleep so that the returned pid is the sleeping
  // process and not the shell around it.
  pid_t put_child(const char* script) {
    platform::Command command("/bin/sh");
    command.args({"-c", script}).new_process_group();
    auto child = platform::spawn(command);
    EXPECT_TRUE(child) << child.error();
    const pid_t pid = child->pid();
    (void)state_.child.with(
        [&](std::optional<platform::Child>& slot) { slot = std::move(*child); });
    return pid;
  }
  // Call this before the status that is meant to see the exit; without the wait that call could
  // still find the child alive.
  void wait_child_exit(pid_t pid) {
    // The slot's handle still owns the process; peek without reaping.
    EXPECT_TRUE(test::eventually([&] {
      // Zeroed because WNOHANG makes waitid succeed even when nothing has exited; a si_pid other
      // than 0 is then the sign of an exit.
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid != 0;
    })) << "the child did not exit";
  }
};

TEST_F(StatusTest, NothingThereIsStopped) {
  const std::string base = free_base();
  // Any number of trailing slashes on the base is accepted.
  auto s = status(base + "///");
  EXPECT_EQ(s["binaryFound"], false);
  EXPECT_EQ(s["binaryPath"], nullptr);
  EXPECT_EQ(s["computeFallback"], nullptr);
  EXPECT_EQ(s["dataDir"], json::value((home_.path() / ".kavorent").string()));
  EXPECT_EQ(s["detail"], nullptr);
  EXPECT_EQ(s["endpointState"], "vacant");
  EXPECT_EQ(
      s["logPath"],
      json::value(
          (home_.path() / ".local/share/com.zendrik.desktop/logs/kavorent-runtime.log").string()));
  EXPECT_EQ(s["managed"], false);
  EXPECT_EQ(s["modelsDir"], json::value((home_.path() / ".kavorent/models").string()));
  EXPECT_EQ(s["pid"], nullptr);
  EXPECT_EQ(s["system"], nullptr);
  EXPECT_EQ(s["state"], "stopped");
  EXPECT_EQ(s["error"], "");
  // Asking for the status of an idle system must leave the stored error alone.
  EXPECT_EQ(stored_error(), "");

  // The binary is looked up again on each call, so a file that appears between two calls is found.
  // One byte is enough: the status doesn't need the file to be a runnable program.
  const auto binary = home_.write(".kavorent/bin/kavorent-runtime", "x");
  auto found = status(base);
  EXPECT_EQ(found["binaryFound"], true);
  EXPECT_EQ(found["binaryPath"], json::value(binary.string()));
}

TEST_F(StatusTest, ForeignServiceOnThePortComposesTheMessageWithoutStoringIt) {
  test::HttpResponder foreign({test::ScriptedAnswer::json(200, R"({"service":"something-else"})")});
  const std::string base = fmt::format("http://127.0.0.1:{}", foreign.port());
  // Spelled out in full here, not taken from the constant, so a change to the text the user reads
  // makes this test fail.
  const std::string message = fmt::format(
      "Порт runtime занят, но /api/system не отвечает или не принадлежит Kavorent. Второй процесс "
      "не запущен. Остановите прежний процесс перед повторным запуском. Адрес: {}.",
      base);
  // The slash is dropped before the path is added: the message shows the bare base, and the peer
  // is asked for /api/system and not //api/system.
  auto s = status(base + "/");
  EXPECT_EQ(s["system"], nullptr);
  EXPECT_EQ(s["endpointState"], "occupied");
  EXPECT_EQ(s["state"], "error");
  EXPECT_EQ(s["error"], json::value(message));
  EXPECT_EQ(s["detail"], nullptr);
  EXPECT_EQ(stored_error(), "") << "the composed message is never stored";
  EXPECT_EQ(foreign.requests().at(0).target, "/api/system");

  set_error("Runtime stopped: exit status: 1");
  EXPECT_EQ(status(base)["error"],
            json::value(message + " Последняя ошибка: Runtime stopped: exit status: 1"));
  // If the stored error is the very message being composed, it is not added again behind
  // "Последняя ошибка".
  set_error(message);
  EXPECT_EQ(status(base)["error"], json::value(message)) << "the same text only once";
}

TEST_F(StatusTest, AnswersThatAreNotTheRuntimeGiveNoSystem) {
  // Each answer breaks one condition: the HTTP status, the content being JSON, the body being an
  // object, the exact letter case of the service name. All must hold before an answer counts as
  // the runtime's.
  const test::ScriptedAnswer answers[] = {
      test::ScriptedAnswer::json(500, R"({"service":"kavorent-runtime"})"),
      test::ScriptedAnswer::text(200, "text/html", "<html></html>"),
      test::ScriptedAnswer::json(200, R"(["kavorent-runtime"])"),
      test::ScriptedAnswer::json(200, R"({"service":"Kavorent-runtime"})"),
  };
  for (const auto& answer : answers) {
    // Each answer gets a peer of its own, so no case can see the reply scripted for another.
    test::HttpResponder peer({answer});
    auto s = status(fmt::format("http://localhost:{}", peer.port()));
    EXPECT_EQ(s["system"], nullptr);
    // Whatever the peer says, it accepts connections, so the port counts as held.
    EXPECT_EQ(s["endpointState"], "occupied");
  }
  test::HttpResponder runtime(
      {test::ScriptedAnswer::json(200, R"({"service":"kavorent-runtime","x":[1]})")});
  auto s = status(fmt::format("http://localhost:{}", runtime.port()));
  // The whole answer is passed on, members the app doesn't know included.
  EXPECT_EQ(s["system"], parse_json(R"({"service":"kavorent-runtime","x":[1]})").value());
  EXPECT_EQ(s["state"], "running");
  EXPECT_EQ(s["endpointState"], "ready");
  EXPECT_EQ(s["detail"], "external process");
}

TEST_F(StatusTest, ALocalBaseIsNeverAskedThroughAProxy) {
  // Nothing listens at this address, so a request sent through the proxy would fail and the state
  // could not be "running".
  const std::string dead_proxy = fmt::format("http://127.0.0.1:{}", test::closed_loopback_port());
  test::ScopedEnv http_proxy("http_proxy", dead_proxy);
  test::ScopedEnv all_proxy("ALL_PROXY", dead_proxy);
  // An inherited no_proxy that names localhost would make the test pass without showing anything.
  test::ScopedEnv no_proxy("no_proxy", std::nullopt);
  test::HttpResponder runtime(
      {test::ScriptedAnswer::json(200, R"({"service":"kavorent-runtime"})")});
  EXPECT_EQ(status(fmt::format("http://localhost:{}", runtime.port()))["state"], "running");
}

TEST_F(StatusTest, ASilentPeerIsGivenUpWithinTheTimeOut) {
  test::HttpResponder silent({test::ScriptedAnswer::silence()});
  const auto started = std::chrono::steady_clock::now();
  auto s = status(fmt::format("http://127.0.0.1:{}", silent.port()));
  const auto took = std::chrono::steady_clock::now() - started;
  // 2.2 s, then one accepted connect, and what a busy machine adds.
  EXPECT_LT(took, kStatusSystemTimeout + test::scaled(std::chrono::milliseconds(1500)));
  // The lower bound shows that the status really waited for an answer and did not fail at once for
  // some other reason.
  EXPECT_GE(took, std::chrono::milliseconds(2000));
  EXPECT_EQ(s["system"], nullptr);
  EXPECT_EQ(s["endpointState"], "occupied");
}

TEST_F(StatusTest, ABaseThatIsNotLocalIsNeitherProbedNorBlamed) {
  // Not local by the URL rules (a mapped address), though it is loopback:
  // the request is refused, and no port message is made.
  const std::string base =
      fmt::format("http://[::ffff:127.0.0.1]:{}", test::closed_loopback_port());
  auto s = status(base);
  // No probe is made for such a base, so the port is called neither vacant nor occupied, and the
  // state falls back to stopped.
  EXPECT_EQ(s["endpointState"], "unknown");
  EXPECT_EQ(s["state"], "stopped");
  EXPECT_EQ(s["error"], "");
}

TEST_F(StatusTest, OwnChildAliveThenExited) {
  // A foreign service holds this port, the case that gives an error when there is no own child.
  test::HttpResponder occupied({test::ScriptedAnswer::json(200, R"({"service":"other"})")});
  const std::string busy_base = fmt::format("http://127.0.0.1:{}", occupied.port());
  const std::string vacant = free_base();

  const pid_t pid = put_child("exec /bin/sleep 30");
  auto alive = status(busy_base);
  // The child lives but nothing answers as the runtime yet, so it counts as starting and the port
  // message is held back.
  EXPECT_EQ(alive["state"], "starting");
  EXPECT_EQ(alive["detail"], nullptr);
  EXPECT_EQ(alive["pid"], json::value(pid));
  EXPECT_EQ(alive["managed"], true);
  EXPECT_EQ(alive["error"], "") << "no port message while the own child lives";
  (void)state_.child.with([](std::optional<platform::Child>& slot) { slot.reset(); });

  const pid_t failing = put_child("exit 1");
  // The exit has to be there before the first status call, or that call would still report the
  // child as starting.
  wait_child_exit(failing);
  // The first call finds the exit, empties the slot and records the error; the second has no child
  // to look at and must get the same error from what was stored.
  for (int call = 0; call < 2; ++call) {
    auto s = status(vacant);
    EXPECT_EQ(s["state"], "error");
    EXPECT_EQ(s["managed"], false);
    EXPECT_EQ(s["pid"], nullptr);
    ASSERT_TRUE(s["error"].is_string());
    // Only the beginning is compared, so text after the exit status is allowed.
    EXPECT_TRUE(
        std::string_view(s["error"].get_string()).starts_with("Runtime stopped: exit status: 1"))
        << s["error"];
  }

  const pid_t clean = put_child("exit 0");
  wait_child_exit(clean);
  auto s = status(vacant);
  // The message of the child that failed before was still stored; a clean exit clears it, and the
  // state goes back to stopped.
  EXPECT_EQ(stored_error(), "");
  EXPECT_EQ(s["state"], "stopped");

  const pid_t killed = put_child("exec /bin/sleep 30");
  ::kill(killed, SIGKILL);
  wait_child_exit(killed);
  (void)status(vacant);
  // Checked in the store itself: a death by signal is worded with the signal's number and name,
  // not as an exit status.
  EXPECT_EQ(stored_error(), "Runtime stopped: signal: 9 (SIGKILL)");
}

TEST_F(StatusTest, InstallStateComesFirst) {
  const std::string base = free_base();
  // Set so that the checks can tell an error of the install from one left by an earlier run.
  set_error("older failure");
  (void)state_.install.with([](std::optional<json::value>& install) {
    install = parse_json(R"({"state":"installing","detail":"скачиваю runtime"})").value();
  });
  // State and detail are taken from the install, but it carries no error of its own, so the older
  // one still shows.
  auto s = status(base);
  EXPECT_EQ(s["state"], "installing");
  EXPECT_EQ(s["detail"], "скачиваю runtime");
  ASSERT_TRUE(s["error"].is_string());
  EXPECT_TRUE(std::string_view(s["error"].get_string()).ends_with("older failure"));

  (void)state_.install.with([](std::optional<json::value>& install) {
    install = parse_json(R"({"state":"error","error":"сбой","detail":null})").value();
  });
  // Now the install brings its own error, which takes the place of the older one, and its null
  // detail is passed on as null.
  s = status(base);
  EXPECT_EQ(s["state"], "error");
  EXPECT_EQ(s["error"], "сбой");
  EXPECT_TRUE(s["detail"].is_null());
}

TEST_F(StatusTest, PoisonedLocksReadAsEmpty) {
  const std::string base = free_base();
  // Generic because the three locks guard different types. The exception thrown under a lock
  // poisons it and is caught here, so the test can go on.
  auto poison = [](auto& guarded) {
    try {
      (void)guarded.with([](auto&) -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
    }
  };
  poison(state_.error);
  poison(state_.install);
  poison(state_.child);
  // A status must come back even if another task failed under a lock. Each unreadable part counts
  // as empty: no child, no error, no install, which together read as stopped.
  auto s = status(base);
  EXPECT_EQ(s["managed"], false);
  EXPECT_EQ(s["error"], "");
  EXPECT_EQ(s["state"], "stopped");
}

TEST_F(StatusTest, ComputeFallbackFollowsCompute) {
  const std::string base = free_base();
  const json::value fallback =
      parse_json(R"({"fromVariant":"vulkan","failedSha256":"AB","reason":"native_startup_failed"})")
          .value();
  // No runtime binary is installed in this home and the hash is not even a hash; the fallback is
  // reported all the same, so it rests on the variant and the autoFallback member.
  home_.write(".kavorent/bin/runtime-version.json",
              R"({"variant":"cpu","version":"1.2.3","sha256":"not checked","autoFallback":)" +
                  serialize(fallback) + "}");
  EXPECT_EQ(status(base)["computeFallback"], fallback);
  // The fallback only has a meaning while the app chooses the variant itself: no setting or
  // exactly "auto". A variant named by the user, or "AUTO" in capitals, hides it.
  EXPECT_EQ(status(base, "auto")["computeFallback"], fallback);
  EXPECT_EQ(status(base, "vulkan")["computeFallback"], nullptr);
  EXPECT_EQ(status(base, "cpu")["computeFallback"], nullptr);
  EXPECT_EQ(status(base, "AUTO")["computeFallback"], nullptr);

  // The record needs "cpu" as its variant and a fallback from "vulkan". Each of these breaks one
  // part: the variant, the origin, the fallback itself, the JSON. A broken record gives null and
  // no error.
  for (const char* record : {R"({"variant":"vulkan","autoFallback":{"fromVariant":"vulkan"}})",
                             R"({"variant":"cpu","autoFallback":{"fromVariant":"cuda"}})",
                             R"({"variant":"cpu"})", "{not json"}) {
    SCOPED_TRACE(record);
    // Overwrites the record of the round before; the status reads the file again on each call.
    home_.write(".kavorent/bin/runtime-version.json", record);
    EXPECT_EQ(status(base)["computeFallback"], nullptr);
  }
}

TEST_F(StatusTest, StartBlockedProbesEvenWhileTheChildLives) {
  const std::string vacant = free_base();
  set_error("untouched");
  // No child and a vacant port let the start go ahead, and then the stored error must stay as it
  // was.
  EXPECT_FALSE(runtime_start_blocked(state_, vacant));
  EXPECT_EQ(stored_error(), "untouched");
  // The port is still vacant, so the living child alone blocks the start.
  put_child("exec /bin/sleep 30");
  EXPECT_TRUE(runtime_start_blocked(state_, vacant));
  // Unlike the status, the guard stores its message, and it replaces the text that was there.
  EXPECT_EQ(stored_error(), std::string(kAliveText) + " Адрес: " + vacant + ".");
  (void)state_.child.with([](std::optional<platform::Child>& slot) { slot.reset(); });

  // The slot is empty by now. An answer without a service name is enough: whoever holds the port
  // blocks the start.
  test::HttpResponder holder({test::ScriptedAnswer::json(200, "{}")});
  const std::string busy = fmt::format("http://localhost:{}", holder.port());
  EXPECT_TRUE(runtime_start_blocked(state_, busy));
  EXPECT_EQ(stored_error(), std::string(kPortOccupiedText) + " Адрес: " + busy + ".");
}

TEST_F(StatusTest, TheCommandAnswersThroughTheTable) {
  // The app has a runtime state of its own, apart from the fixture's; the two share only the
  // environment set above.
  test::RuntimeApp app;
  auto answer = app.call("runtime_manager_status",
                         fmt::format(R"({{"payload":{{"baseUrl":"http://127.0.0.1:{}"}}}})",
                                     test::closed_loopback_port()));
  ASSERT_TRUE(answer.ok) << answer.value;
  // Compares the serialised text, so the member order is checked as it leaves the command table.
  EXPECT_TRUE(to_json(answer.value).starts_with(R"({"binaryFound":false,"binaryPath":null,)"));
  // A negative number fails the whole call; it is not dropped or clamped.
  auto refused = app.call("runtime_manager_status", R"({"payload":{"contextLength":-1}})");
  EXPECT_FALSE(refused.ok);
}

}  // namespace
}  // namespace zendrik::runtime_manager
