// The browser worker exchange against scripted fake workers: small shell
// scripts run as the runtime's program, which record what they were given
// into files of a temporary folder and answer as each case needs.
#include "web_research/browser_worker.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_kernel/gate.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/state_registry.h"
#include "public_http/public_http.h"
#include "support/process_probe.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace zendrik::web_research::external_browser {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A public address by literal, so the public-target check needs no name
// lookup; the port and the "%41" would change if the URL were normalised.
constexpr std::string_view kPublicUrl = "http://93.184.216.34:80/page?q=%41";

// An answer as text, so a failed comparison shows what was answered.
std::string shown(const std::expected<json::value, std::string>& answer) {
  return answer ? "result " + to_sorted_json(*answer) : "error \"" + answer.error() + "\"";
}

std::string failed(std::string_view text) {
  return shown(std::unexpected(std::string(text)));
}

class BrowserWorker : public ::testing::Test {
 protected:
  // A fake worker: `body` runs under /bin/sh with $D naming the test's
  // folder and "--browser-worker" as its first argument, after taking the
  // request line (a worker that leaves before the request is written makes
  // the write fail) unless `takes_request` is false.
  Runtime fake(std::string_view body, bool takes_request = true) {
    const std::string name = "worker" + std::to_string(++scripts_) + ".sh";
    const std::string take = takes_request ? "IFS= read -r request\n" : "";
    const fs::path script = dir_.write(
        name, "export D='" + dir_.path().string() + "'\n" + take + std::string(body) + "\n");
    return Runtime{"/bin/sh", script};
  }

  // A setup whose runtime is `runtime`, counting how often it is asked for.
  WorkerSetup setup_with(Runtime runtime, WorkerLimits limits = quick_) {
    return WorkerSetup{[this, runtime] {
                         ++runtimes_asked_;
                         return std::expected<Runtime, std::string>(runtime);
                       },
                       limits};
  }

  fs::path file(std::string_view name) const { return dir_.path() / name; }
  std::string contents(std::string_view name) const { return test::file_bytes(file(name)); }
  bool exists(std::string_view name) const { return fs::exists(file(name)); }

  // The pid a fake wrote into a file, once the file is complete.
  pid_t recorded_pid(std::string_view name) const {
    std::optional<pid_t> pid;
    EXPECT_TRUE(test::eventually([&] {
      const std::string text = contents(name);
      if (text.empty() || text.back() != '\n') return false;
      pid = std::stoi(text);
      return true;
    }));
    return pid.value_or(0);
  }

  static constexpr WorkerLimits quick_{.permit_wait = 60s, .run_limit = 60s};

  test::TempDir dir_;
  WebResearchState state_;
  std::atomic<int> runtimes_asked_{0};

 private:
  int scripts_ = 0;
};

// The request line, byte for byte, and how the worker was started: its
// first argument, the caller's environment and folder, error output
// discarded, a process group of its own.
TEST_F(BrowserWorker, SendsOneSortedCompactLineAndTheWorkerFlag) {
  StateRegistry states;
  HeadlessApp app(states);
  const test::ScopedEnv setting("ZENDRIK_BROWSER_WORKER_TEST", "inherited");
  const Runtime recorder = fake(R"sh(printf '%s\n' "$1" "$ZENDRIK_BROWSER_WORKER_TEST" "$(pwd)" \
  "$(readlink /proc/$$/fd/2)" "$(cut -d' ' -f5 /proc/$$/stat)" "$$" > "$D/started_as"
cat > "$D/request"
printf '{"ok":true,"result":"seen"}')sh",
                                false);
  const WorkerSetup setup = setup_with(recorder);

  struct Case {
    std::string_view what;
    std::function<std::expected<json::value, std::string>()> call;
    std::string line;
  };
  const std::string url(kPublicUrl);
  const std::vector<Case> cases = {
      {"read without a browser name", [&] { return read(state_, &app, url, std::nullopt, setup); },
       R"({"action":"read","browser":"auto","url":")" + url + "\"}\n"},
      {"read with a browser name", [&] { return read(state_, &app, url, "chromium", setup); },
       R"({"action":"read","browser":"chromium","url":")" + url + "\"}\n"},
      {"list", [&] { return list(state_, setup); }, "{\"action\":\"list\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file("request"));
    auto answer = c.call();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, json::value("seen"));
    EXPECT_EQ(contents("request"), c.line);
    // The last two lines: the worker's process group and its own pid.
    std::istringstream started(contents("started_as"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(started, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "--browser-worker");
    EXPECT_EQ(lines[1], "inherited");
    EXPECT_EQ(lines[2], fs::current_path().string());
    EXPECT_EQ(lines[3], "/dev/null");
    EXPECT_EQ(lines[4], lines[5]);
  }
}

// What the caller gets for each kind of output and exit.
TEST_F(BrowserWorker, AnswersByTheOutputAndTheExitStatus) {
  // A body of 6 MiB exactly: {"ok":true} padded with spaces to the cap.
  const std::string pad_to_cap = "printf '{\"ok\":true}'; head -c " +
                                 std::to_string(kMaxAnswerBytes - 11) + " /dev/zero | tr '\\0' ' '";
  struct Case {
    std::string script;
    std::expected<json::value, std::string> expected;
  };
  const auto error = [](std::string_view text) { return std::unexpected(std::string(text)); };
  const std::vector<Case> cases = {
      {R"(printf '{"ok":true}')", json::value(nullptr)},
      {R"(printf '  {"result":{"b":[1]},"ok":true}\n')", parse_json(R"({"b":[1]})").value()},
      {R"(printf '{"ok":true,"result":"x","error":"ignored"}')", json::value("x")},
      {R"(printf '{"ok":"true","result":1}')", error(text::kUnavailable)},
      {R"(printf '{"ok":1,"error":"Нет браузера."}')", error("Нет браузера.")},
      {R"(printf '{"ok":false,"error":""}')", error("")},
      {R"(printf '{"ok":false,"error":5}')", error(text::kUnavailable)},
      {R"(printf '{"result":1}')", error(text::kUnavailable)},
      {R"(printf '[true]')", error(text::kUnavailable)},
      {R"(printf '{"ok":true}{"ok":true}')", error(text::kBadJson)},
      {R"(printf '{"ok":true} x')", error(text::kBadJson)},
      {R"(printf '{"ok":true,')", error(text::kBadJson)},
      {"true", error(text::kBadJson)},
      {R"(printf '{"ok":true}'; exit 1)", error(text::kInterrupted)},
      {R"(printf '{"ok":true}'; kill -9 $$)", error(text::kInterrupted)},
      {pad_to_cap, json::value(nullptr)},
      {pad_to_cap + "; printf ' '", error(text::kTooLarge)},
      // 7 MiB, then a clean exit although the pipe broke under the writer.
      {"head -c 7340032 /dev/zero | tr '\\0' ' '; exit 0", error(text::kTooLarge)},
      // 7 MiB, and the writer dies of the broken pipe.
      {"exec head -c 7340032 /dev/zero", error(text::kInterrupted)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto answer = fake(c.script).request(state_, {{"action", "list"}}, quick_);
    EXPECT_EQ(shown(answer), shown(c.expected));
  }
  EXPECT_EQ(state_.workers_running, 0u);
}

TEST_F(BrowserWorker, CannotStartAMissingProgram) {
  const Runtime missing{file("no-such-node"), file("script.mjs")};
  EXPECT_EQ(shown(missing.request(state_, {{"action", "list"}}, quick_)),
            failed(text::kCannotStart));
  EXPECT_EQ(state_.workers_running, 0u);
}

// A worker that never takes its request: the write ends at the run limit,
// and a worker that shuts its input makes it fail; either way its group ends.
TEST_F(BrowserWorker, RefusedRequestKillsTheGroup) {
  const std::string huge(4 * 1024 * 1024, 'a');  // more than any pipe holds
  for (std::string_view body : {"echo $$ > \"$D/leader\"; exec sleep 600",
                                "echo $$ > \"$D/leader\"; exec 0<&-; exec sleep 600"}) {
    SCOPED_TRACE(body);
    fs::remove(file("leader"));
    const auto answer = fake(body, false)
                            .request(state_, {{"action", "read"}, {"url", huge}},
                                     {.permit_wait = 60s, .run_limit = 2s});
    EXPECT_EQ(shown(answer), failed(text::kRequestRefused));
    const pid_t leader = recorded_pid("leader");
    EXPECT_TRUE(test::eventually([&] { return !test::group_alive(leader); }));
  }
}

// A worker that answers and exits while a process it started still holds
// the output: the answer counts, and the process is ended with the group.
TEST_F(BrowserWorker, AnswerCountsWhenALeftoverProcessHoldsTheOutput) {
  const Runtime worker = fake(R"(sleep 600 &
echo $! > "$D/grandchild"
printf '{"ok":true,"result":"done"}'
exit 0)");
  EXPECT_EQ(shown(worker.request(state_, {{"action", "list"}}, quick_)), "result \"done\"");
  const pid_t grandchild = recorded_pid("grandchild");
  EXPECT_TRUE(test::eventually([&] { return !test::process_running(grandchild); }));
}

// A leftover that left the group cannot be killed with it: reading its
// output still ends at the run limit, as a failed read.
TEST_F(BrowserWorker, OutputHeldOutsideTheGroupEndsAtTheLimit) {
  const Runtime worker = fake(R"(setsid sh -c 'echo $$ > "$D/escaped"; exec sleep 600' &
while [ ! -s "$D/escaped" ]; do sleep 0.01; done
printf '{"ok":true}'
exit 0)");
  const auto started = Clock::now();
  const auto answer = worker.request(state_, {{"action", "list"}}, {.run_limit = 4s});
  EXPECT_GE(Clock::now() - started, 4s);
  EXPECT_EQ(shown(answer), failed(text::kInterrupted));
  const pid_t escaped = recorded_pid("escaped");
  if (escaped > 0) ::kill(escaped, SIGKILL);
}

// A worker that hangs is killed at the limit with everything it started.
TEST_F(BrowserWorker, HungWorkerIsKilledWithItsGroupAtTheLimit) {
  const Runtime worker = fake(R"(echo $$ > "$D/leader"
sleep 600 &
echo $! > "$D/grandchild"
exec sleep 600)");
  const auto started = Clock::now();
  const auto answer = worker.request(state_, {{"action", "list"}}, {.run_limit = 4s});
  EXPECT_GE(Clock::now() - started, 4s);
  EXPECT_EQ(shown(answer), failed(text::kInterrupted));
  const pid_t leader = recorded_pid("leader");
  const pid_t grandchild = recorded_pid("grandchild");
  EXPECT_TRUE(test::eventually([&] { return !test::group_alive(leader); }));
  EXPECT_FALSE(test::process_running(grandchild));
  EXPECT_EQ(state_.workers_running, 0u);
}

// The production limit: a hung worker runs for 42 seconds, not less.
TEST_F(BrowserWorker, HungWorkerRunsUntilTheFullLimit) {
  const Runtime worker = fake(R"(echo $$ > "$D/leader"
exec sleep 600)");
  const auto started = Clock::now();
  const auto answer = worker.request(state_, {{"action", "list"}});
  EXPECT_GE(Clock::now() - started, 42s);
  EXPECT_EQ(shown(answer), failed(text::kInterrupted));
  const pid_t leader = recorded_pid("leader");
  EXPECT_TRUE(test::eventually([&] { return !test::group_alive(leader); }));
}

// Two workers at once: a third caller starts only when one of them ends,
// and gives up without starting anything when none ends within its wait.
TEST_F(BrowserWorker, AtMostTwoWorkersRunAtOnce) {
  // Each worker notes how many had finished when it started, then waits
  // for its own release file.
  const Runtime worker = fake(R"(ls "$D" | grep -c '^done\.' > "$D/started.tmp.$$"
mv "$D/started.tmp.$$" "$D/started.$$"
while [ ! -e "$D/release.$$" ]; do sleep 0.02; done
: > "$D/done.$$"
printf '{"ok":true,"result":%s}' $$)");
  const auto started_workers = [&] {
    std::vector<std::string> pids;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename();
      if (name.starts_with("started.") && !name.starts_with("started.tmp."))
        pids.push_back(name.substr(8));
    }
    return pids;
  };
  const auto call = [&](WorkerLimits limits) {
    return worker.request(state_, {{"action", "list"}}, limits);
  };

  std::vector<std::thread> running;
  std::vector<std::expected<json::value, std::string>> answers(3);
  for (int i = 0; i < 2; ++i) running.emplace_back([&, i] { answers[i] = call(quick_); });
  ASSERT_TRUE(test::eventually([&] { return started_workers().size() == 2; }));

  const auto waited_from = Clock::now();
  EXPECT_EQ(shown(call({.permit_wait = 300ms, .run_limit = 60s})), failed(text::kBusy));
  EXPECT_GE(Clock::now() - waited_from, 300ms);
  EXPECT_EQ(started_workers().size(), 2u);

  running.emplace_back([&] { answers[2] = call(quick_); });
  const std::vector<std::string> first_two = started_workers();
  fs::path release = file("release." + first_two[0]);
  std::ofstream(release).close();
  ASSERT_TRUE(test::eventually([&] { return started_workers().size() == 3; }));
  for (const std::string& pid : started_workers()) std::ofstream(file("release." + pid)).close();
  for (std::thread& thread : running) thread.join();

  for (const std::string& pid : started_workers()) {
    const bool third = pid != first_two[0] && pid != first_two[1];
    EXPECT_EQ(contents("started." + pid), third ? "1\n" : "0\n") << pid;
  }
  for (const auto& answer : answers) EXPECT_TRUE(answer.has_value());
  EXPECT_EQ(state_.workers_running, 0u);
}

// Refusals before the worker: nothing is started, and the runtime is not
// even looked up when the caller or the address is refused.
TEST_F(BrowserWorker, RefusedCallsStartNothing) {
  StateRegistry states;
  HeadlessApp app(states);
  const WorkerSetup setup = setup_with(fake(R"(: > "$D/spawned"
printf '{"ok":true,"result":"read"}')"));
  const WorkerSetup no_install{
      [] { return std::expected<Runtime, std::string>(std::unexpected("no engine here")); },
      quick_};
  const auto check_text = [](std::string_view url) {
    auto checked = public_http::check_public_target(url);
    return checked ? std::string("admitted") : checked.error();
  };
  const Caller main{"main", "main", "app://localhost/index.html"};
  const Caller other{"settings", "settings", "app://localhost/index.html"};
  const Caller outside{"main", "main", "https://example.com/"};

  struct Case {
    std::string_view what;
    std::function<std::expected<json::value, std::string>()> call;
    std::expected<json::value, std::string> expected;
    bool spawns;
  };
  const auto error = [](std::string_view text) { return std::unexpected(std::string(text)); };
  const std::vector<Case> cases = {
      {"loopback address", [&] { return read(state_, &app, "http://127.0.0.1:9/", {}, setup); },
       error(check_text("http://127.0.0.1:9/")), false},
      {"private address", [&] { return read(state_, &app, "http://10.0.0.1/", {}, setup); },
       error(check_text("http://10.0.0.1/")), false},
      {"not a web address", [&] { return read(state_, &app, "file:///etc/passwd", {}, setup); },
       error(check_text("file:///etc/passwd")), false},
      {"no application", [&] { return read(state_, nullptr, kPublicUrl, {}, setup); },
       error(text::kNoRuntime), false},
      {"public address", [&] { return read(state_, &app, kPublicUrl, {}, setup); },
       json::value("read"), true},
      {"no engine installed", [&] { return read(state_, &app, kPublicUrl, {}, no_install); },
       error("no engine here"), false},
      {"list without an engine", [&] { return list(state_, no_install); }, error("no engine here"),
       false},
      {"another window", [&] { return web_browsers(state_, other, setup); },
       error(agent_kernel::kMainWebviewOnly), false},
      {"a page outside the app", [&] { return web_browsers(state_, outside, setup); },
       error(agent_kernel::kMainWebviewOnly), false},
      {"the main window", [&] { return web_browsers(state_, main, setup); }, json::value("read"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file("spawned"));
    const int asked_before = runtimes_asked_;
    EXPECT_EQ(shown(c.call()), shown(c.expected));
    EXPECT_EQ(exists("spawned"), c.spawns);
    EXPECT_EQ(runtimes_asked_ > asked_before, c.spawns);
  }
}

}  // namespace
}  // namespace zendrik::web_research::external_browser
