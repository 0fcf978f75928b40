// runtime_manager_status with the runtime stand-in: running outside the app,
// foreign, hung, and an own child beside it. Each case runs as its own
// process (the fixture points HOME at its temporary home).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "runtime_app.h"
#include "runtime_manager/status.h"
#include "runtime_manager/system_info.h"
#include "stand_in_fixture.h"
#include "support/scoped_env.h"
#include "support/test_time.h"

namespace zendrik::runtime_manager {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Asks through the command table, as the app's front end would. The doubled braces are fmt's
// escape for literal ones, and the base goes into the JSON unescaped, so it must hold no quote or
// backslash. An answer that isn't an object becomes an empty one, so the caller's checks fail one
// by one without a crash.
json::object status_of(test::RuntimeApp& app, const std::string& base) {
  auto answer =
      app.call("runtime_manager_status", fmt::format(R"({{"payload":{{"baseUrl":"{}"}}}})", base));
  EXPECT_TRUE(answer.ok) << answer.value;
  return answer.value.is_object() ? answer.value.get_object() : json::object();
}

// Expects the base without a trailing slash, since that is the form the status shows.
std::string occupied_message(const std::string& base) {
  return fmt::format("{} Адрес: {}.", kPortOccupiedText, base);
}

TEST(RuntimeStatusStandIn, RunningOutsideTheAppIsAnExternalProcess) {
  test::StandInHome home;
  // Without this variable the data folder falls back to a place under HOME, which is the fixture's
  // temporary one.
  test::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  test::StandInRuntime runtime(home);
  test::RuntimeApp app;
  auto s = status_of(app, runtime.base_url());
  // The app has started nothing, so "running" rests on the answer from the address alone; that is
  // why managed stays false.
  EXPECT_EQ(s["state"], "running");
  EXPECT_EQ(s["detail"], "external process");
  EXPECT_EQ(s["endpointState"], "ready");
  EXPECT_EQ(s["managed"], false);
  EXPECT_EQ(s["pid"], nullptr);
  EXPECT_EQ(s["error"], "");
  EXPECT_EQ(s["binaryFound"], true);
  EXPECT_EQ(s["binaryPath"], json::value(home.runtime_binary().string()));
  ASSERT_TRUE(s["system"].is_object());
  EXPECT_EQ(s["system"].at("service"), "kavorent-runtime");
  // The process id is known from the runtime's own answer, yet the top-level pid above is null:
  // that member is kept for an own child.
  EXPECT_EQ(s["system"].at("pid"), json::value(runtime.pid()));

  home.write_modes({"busy"});
  s = status_of(app, runtime.base_url());
  EXPECT_EQ(s["system"].at("engine_state"), "generating") << "the answer passes through untouched";
}

TEST(RuntimeStatusStandIn, ForeignServiceIsAnOccupiedPort) {
  test::StandInHome home;
  test::StandInRuntime runtime(home);
  home.write_modes({"foreign"});
  test::RuntimeApp app;
  const std::string base = runtime.base_url();
  // The extra slash must not show up in the message, which is compared with the bare base below.
  auto s = status_of(app, base + "/");
  EXPECT_EQ(s["system"], nullptr);
  EXPECT_EQ(s["endpointState"], "occupied");
  EXPECT_EQ(s["state"], "error");
  EXPECT_EQ(s["error"], json::value(occupied_message(base)));

  (void)app.runtime_state().error.with(
      [](std::string& e) { e = "Runtime stopped: exit status: 1"; });
  s = status_of(app, base);
  // A stored error is added behind the port message, so the reason the last runtime stopped is not
  // lost.
  EXPECT_EQ(s["error"], json::value(occupied_message(base) +
                                    " Последняя ошибка: Runtime stopped: exit status: 1"));
  EXPECT_EQ(
      app.runtime_state().error.with_or([](const std::string& e) { return e; }, std::string()),
      "Runtime stopped: exit status: 1")
      << "the composed message is not stored";
}

TEST(RuntimeStatusStandIn, AHungRuntimeIsAnsweredWithinTheBound) {
  test::StandInHome home;
  test::StandInOptions options;
  options.modes = {"hang"};
  // A hung runtime never becomes ready, so waiting for that in the constructor would be in vain.
  options.wait_ready = false;
  test::StandInRuntime runtime(home, options);
  const std::string base = runtime.base_url();
  // Takes the place of the wait that was switched off: asked too early, the status would find the
  // port vacant and answer at once, and the time-out would go untested.
  ASSERT_TRUE(test::eventually([&] { return local_port_state(base) == LocalPortState::occupied; }))
      << "it takes connections";
  test::RuntimeApp app;
  const auto started = std::chrono::steady_clock::now();
  auto s = status_of(app, base);
  const auto took = std::chrono::steady_clock::now() - started;
  // The look at /api/system gives up after its bound; a busy machine adds
  // to the rest.
  EXPECT_LT(took, kStatusSystemTimeout + test::scaled(1500ms));
  EXPECT_EQ(s["system"], nullptr);
  EXPECT_EQ(s["endpointState"], "occupied");
  EXPECT_EQ(s["state"], "error");
}

TEST(RuntimeStatusStandIn, AnOwnChildIsShownByItsPid) {
  test::StandInHome home;
  test::StandInRuntime runtime(home);
  test::RuntimeApp app;
  platform::Command command("/bin/sh");
  // exec replaces the shell with sleep, so the pid held by the slot is that of the sleeping
  // process itself and a signal to it leaves no grandchild behind.
  command.args({"-c", "exec sleep 30"}).new_process_group();
  auto child = platform::spawn(command);
  ASSERT_TRUE(child) << child.error();
  // Read now because the handle is moved into the slot next.
  const pid_t pid = child->pid();
  (void)app.runtime_state().child.with(
      [&](std::optional<platform::Child>& slot) { slot = std::move(*child); });

  auto s = status_of(app, runtime.base_url());
  EXPECT_EQ(s["state"], "running");
  EXPECT_EQ(s["detail"], json::value(fmt::format("pid {}", pid)));
  EXPECT_EQ(s["pid"], json::value(pid));
  EXPECT_EQ(s["managed"], true);

  // Killed: the next status records it, and the one after still shows it.
  ::kill(pid, SIGKILL);
  // The kill takes effect some time later, so the exit is polled. WNOWAIT leaves the exit status
  // in place for the status call to collect. With WNOHANG, waitid also returns 0 when nothing has
  // exited; si_pid then stays 0, so it is checked as well.
  ASSERT_TRUE(test::eventually([&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
  }));
  runtime.stop();
  const std::string free_base = fmt::format("http://127.0.0.1:{}", test::free_loopback_port());
  for (int call = 0; call < 2; ++call) {
    s = status_of(app, free_base);
    EXPECT_EQ(s["managed"], false);
    EXPECT_EQ(s["state"], "error");
    EXPECT_EQ(s["error"], "Runtime stopped: signal: 9 (SIGKILL)");
  }
}

}  // namespace
}  // namespace zendrik::runtime_manager
