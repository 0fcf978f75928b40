// The notification plug-in against a stand-in notification server
// (tests/support/stub_notifications.py) on a private session bus of each
// test: what Notify carries, when the body is escaped, what the answers are
// without a server, and that a silent server fails one call by time-out
// while other calls still answer.
#include "shell/notification_plugin.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "platform/process.h"
#include "support/child_output.h"
#include "support/temp_dir.h"
#include "support/test_time.h"
#include "test_paths.h"

namespace zendrik::shell {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Runs notification commands over a real D-Bus connection and checks both ends: the answer given
// to the caller and the notification the server received. The suite starts a bus and points the
// session address at it before GIO first connects, then a test may start a stub server on that
// bus. A call goes out with a recording sink, and its answer arrives only while the default main
// context is pumped. The stub is questioned separately, through its stdin and stdout pipes.
class NotificationPlugin : public ::testing::Test {
 protected:
  // One private session bus for the whole program: GIO keeps its session
  // connection for the life of the process. It has no activatable
  // services, so that "no server" is certain.
  static void SetUpTestSuite() {
    // The suite set-up can run again in one process, for instance with repeated tests; the first
    // bus must stay, because GIO's session connection is tied to it.
    if (bus_) return;
    const std::string address = "unix:path=" + (bus_dir().path() / "session_bus").string();
    platform::Command bus("dbus-daemon");
    bus.args({"--nofork", "--print-address",
              "--config-file=" +
                  (test::source_dir() / "tests/support/private-system-bus.conf").string(),
              "--address=" + address})
        .set_stdout(platform::Stdio::pipe)
        .set_stderr(platform::Stdio::null)
        .new_process_group();
    auto started = platform::spawn(bus);
    ASSERT_TRUE(started) << started.error();
    bus_.emplace(std::move(*started));
    // The daemon prints its address once it is listening, so reading this line also waits for the
    // socket. Only the start is compared, because the daemon appends a guid to the address.
    ASSERT_TRUE(test::first_line(*bus_).starts_with(address));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  static test::TempDir& bus_dir() {
    static test::TempDir dir;
    return dir;
  }

  void SetUp() override {
    // If the bus did not start, each test stops here instead of talking to the user's own session
    // bus.
    ASSERT_TRUE(bus_);
    options_.resource_dir = dir_.path() / "resources";
    // The file has to exist for its name to be accepted as a sound. Its content does not matter,
    // as the tests look only at the path.
    dir_.write("resources/Notification.wav", "RIFF");
    options_.desktop_entry = "com.zendrik.desktop";
  }

  void start_server(std::vector<std::string> flags) {
    platform::Command stub("/usr/bin/python3");
    // The script path must come before the flags, or Python would take them as its own options.
    flags.insert(flags.begin(), (test::source_dir() / "tests/support/stub_notifications.py"));
    stub.args(flags)
        .set_stdin(platform::Stdio::pipe)
        .set_stdout(platform::Stdio::pipe)
        .new_process_group();
    auto started = platform::spawn(stub);
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
    // Waits until the stub reports that it is ready, so the first call cannot overtake its start.
    ASSERT_EQ(test::first_line(*server_), R"({"ready": true})");
  }

  // Sends one JSON line and blocks for one line back, so questions and answers stay in step. It
  // needs start_server to have run first.
  json::value ask_server(std::string_view op) {
    const std::string line = fmt::format("{{\"op\": \"{}\"}}\n", op);
    EXPECT_EQ(::write(server_->stdin_pipe().get(), line.data(), line.size()),
              static_cast<ssize_t>(line.size()));
    return json::parse(test::first_line(*server_));
  }

  // Starts one call; its answer arrives while the main context is pumped.
  std::shared_ptr<test::RecordingSink> start(std::string_view command, std::string_view args) {
    // The sink is shared between the caller and the Reply, since the answer may come long after
    // this function has returned.
    auto sink = std::make_shared<test::RecordingSink>();
    run_notification_command(options_, command, json::parse(args), Reply(sink));
    return sink;
  }

  // Each try handles whatever is ready without blocking (FALSE), so the time limit in eventually
  // still gets its turn when no answer comes.
  static bool pump_until_answered(const test::RecordingSink& sink) {
    return test::eventually([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return !sink.answers().empty();
    });
  }

  // Puts the outcome and the JSON value in one string, so a text answer keeps its quotes: ok
  // "granted", but ok true. If the wait runs out, the result is "no answer", which matches no
  // expected value.
  std::string call(std::string_view command, std::string_view args) {
    auto sink = start(command, args);
    if (!pump_until_answered(*sink)) return "no answer";
    const auto answer = sink->answers().at(0);
    return (answer.ok ? "ok " : "error ") + to_json(answer.value);
  }

  test::TempDir dir_;
  NotificationPluginOptions options_;
  std::optional<platform::Child> server_;
  // Stopped when the program ends.
  static inline std::optional<platform::Child> bus_;
};

TEST_F(NotificationPlugin, NotifyReachesTheServerAndEscapesOnlyForAMarkupServer) {
  constexpr std::string_view kBody = "<b>Готово</b> & R&D > all";
  struct Case {
    bool markup;
    std::string_view body;
  };
  // The same body goes to both kinds of server. A plain one would show the escapes literally, and
  // a markup one would read the tags as formatting.
  for (const auto& c :
       {Case{false, kBody}, Case{true, "&lt;b&gt;Готово&lt;/b&gt; &amp; R&amp;D &gt; all"}}) {
    SCOPED_TRACE(c.markup ? "markup" : "plain");
    // Drops the previous case's server first, so that two servers do not compete for the one bus
    // name.
    server_.reset();
    start_server(c.markup ? std::vector<std::string>{"--markup"} : std::vector<std::string>{});
    EXPECT_EQ(call("is_permission_granted", "null"), "ok true");
    EXPECT_EQ(call("request_permission", "null"), R"(ok "granted")");
    const json::object args{
        {"options", {{"title", "<i>Чат</i>"}, {"body", kBody}, {"sound", "Notification.wav"}}}};
    EXPECT_EQ(call("notify", to_json(args)), "ok null");
    const auto sent = ask_server("notifications").at("notifications").as_array();
    // Each case has a new server, so its list holds this one notification only.
    ASSERT_EQ(sent.size(), 1u);
    const auto& n = sent[0].as_object();
    EXPECT_EQ(n.at("app"), "Zendrik Desktop");
    EXPECT_EQ(n.at("summary"), "<i>Чат</i>");  // a summary is never markup
    EXPECT_EQ(n.at("body"), json::string(c.body));
    EXPECT_EQ(n.at("hints").at("sound-file"),
              json::string((options_.resource_dir / "Notification.wav").string()));
    EXPECT_EQ(n.at("hints").at("desktop-entry"), "com.zendrik.desktop");
  }
}

TEST_F(NotificationPlugin, OnlyABareNameOfAResourceBecomesTheSoundHint) {
  // This file really exists one level above the resources folder, so "../outside.wav" is turned
  // down for its path and not because nothing is there.
  dir_.write("outside.wav", "RIFF");
  start_server({});
  // The names fail in different ways: two lead out of the folder, one has no file, one is empty,
  // and "." is the folder itself.
  for (const std::string_view sound : {"../outside.wav", "/etc/hostname", "missing.wav", "", "."}) {
    const json::object args{{"options", {{"title", "t"}, {"body", "b"}, {"sound", sound}}}};
    EXPECT_EQ(call("notify", to_json(args)), "ok null") << sound;
  }
  const auto sent = ask_server("notifications");
  // A refused sound costs only the hint: all five notifications are still sent.
  ASSERT_EQ(sent.at("notifications").as_array().size(), 5u);
  for (const auto& n : sent.at("notifications").as_array())
    EXPECT_FALSE(n.at("hints").as_object().contains("sound-file")) << to_json(n);
}

TEST_F(NotificationPlugin, WithoutAServerThereIsNoPermissionAndNotifySaysWhy) {
  // An earlier case's server may still be leaving the bus.
  EXPECT_TRUE(test::eventually([&] { return call("is_permission_granted", "{}") == "ok false"; }));
  EXPECT_EQ(call("request_permission", "{}"), R"(ok "denied")");
  // This text comes from the bus daemon and is passed on unchanged; it depends on the bus having
  // no service file for the name.
  EXPECT_EQ(
      call("notify", R"({"options":{"title":"t","body":"b"}})"),
      R"(error "The name org.freedesktop.Notifications was not provided by any .service files")");
}

TEST_F(NotificationPlugin, ASilentServerFailsTheCallByTimeOutWhileOthersAnswer) {
  start_server({"--silent"});
  const auto began = std::chrono::steady_clock::now();
  // Uses start and not call, because call would pump until this very answer arrived and leave no
  // room for another call in between.
  auto hanging = start("notify", R"({"options":{"title":"t","body":"b"}})");
  // The name is owned, so the permission check (answered by the bus itself)
  // comes back while the notification waits.
  EXPECT_EQ(call("is_permission_granted", "{}"), "ok true");
  EXPECT_TRUE(hanging->answers().empty());
  // The wait in eventually has to be longer than the notification's own time limit, or this would
  // fail before the answer arrives.
  ASSERT_TRUE(pump_until_answered(*hanging));
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(to_json(hanging->answers().at(0).value), R"("Timeout was reached")");
  EXPECT_FALSE(hanging->answers().at(0).ok);
  // Half a second below the limit leaves room for timer differences, yet still rules out an error
  // that came at once.
  EXPECT_GE(waited, 4500ms);  // the 5 s limit, not an early failure
}

// No server is started, yet the answers name the faulty key and not a missing service, so the
// options are checked before anything is sent. A key inside options is reported by its own name,
// title, without the outer one.
TEST_F(NotificationPlugin, NotifyChecksItsOptions) {
  struct Case {
    std::string_view args, answer;
  };
  const Case cases[] = {
      {"{}", R"(error "command plugin:notification|notify missing required key options")"},
      {R"({"options":{"body":"b"}})",
       R"(error "command plugin:notification|notify missing required key title")"},
      {R"({"options":"x"})",
       R"(error "invalid args `options` for command `plugin:notification|notify`: expected a map")"},
      {R"({"options":{"title":1}})",
       R"(error "invalid args `title` for command `plugin:notification|notify`: expected a string")"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("notify", c.args), c.answer) << c.args;
}

// Names are compared without the plugin:notification| prefix, and the empty name is refused like
// any unknown one. No bus is needed, so this test stays outside the fixture.
TEST(NotificationPluginCommands, ServesOnlyItsThreeCommands) {
  for (const std::string_view name : {"is_permission_granted", "request_permission", "notify"})
    EXPECT_TRUE(is_notification_command(name)) << name;
  for (const std::string_view name : {"show", "batch", "get_active", "permission_state", ""})
    EXPECT_FALSE(is_notification_command(name)) << name;
}

}  // namespace
}  // namespace zendrik::shell
