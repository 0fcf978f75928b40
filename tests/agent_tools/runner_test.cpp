// The command runner on the real sandbox: answers, exit codes, time-outs,
// the end of everything a command started, the output's bounds, and its
// refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent_kernel/gate.h"
#include "agent_sandbox/paths.h"
#include "agent_tools/commands.h"
#include "agent_tools/permits.h"
#include "agent_tools/runner.h"
#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "platform/os_error.h"
#include "platform/random.h"
#include "support/temp_dir.h"
#include "support/test_time.h"
#include "support/unprivileged.h"

namespace zendrik::agent_tools {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test::UnprivilegedUser;

// Real shell commands run in the sandbox here, and each answer is compared with what the command
// did and what it left on the machine. Except for the root test, the bodies go through
// run_unprivileged, because a run as root is refused. The usual path is make_project for a folder,
// then approve_and_run, which issues a permit and spends it at once. Afterwards live_with_marker
// looks through /proc for surviving processes and scratch_left looks through the user's temporary
// folder for forgotten scratch entries.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The result is canonical, so links in the temporary path are already resolved. The stream is a
// temporary that closes at the end of its statement, so the README is on disk before any command
// runs.
fs::path make_project(const fs::path& where) {
  const fs::path project = where / "project";
  fs::create_directories(project);
  std::ofstream(project / "README.md") << "hello\n";
  return fs::canonical(project);
}

// Live (not zombie) processes running exactly "sleep <marker>".
int live_with_marker(const std::string& marker) {
  // The kernel lists a process's arguments with a NUL after each one, the last included. Comparing
  // the whole text leaves out a shell whose command line merely contains the marker.
  const std::string wanted = std::string("sleep") + '\0' + marker + '\0';
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read. The file then reads as empty and does
    // not match.
    if (read(entry.path() / "cmdline") != wanted) continue;
    const std::string stat = read(entry.path() / "stat");
    // The state letter stands two places after the last ')'. In "12 (sleep) S 1" that is the S.
    // The search runs from the end because a process name may itself contain a ')'.
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') ++count;
  }
  return count;
}

// A sleep length no other process uses.
std::string unique_marker() {
  std::string digits;
  // Each random character gives one digit, the last of its character code: 'A' is 65 and gives 5.
  for (char c : platform::base64_url_random(12)) digits += std::to_string(c % 10);
  // The random digits follow the decimal point, so the sleep always lasts 3000 seconds and a
  // fraction. A survivor would therefore still be running when the test looks for it.
  return "3000." + digits;
}

bool scratch_left(const fs::path& tmp) {
  std::error_code error;
  // With the error argument a folder that cannot be opened gives an empty listing, so it counts as
  // having nothing left in it.
  for (const auto& entry : fs::directory_iterator(tmp, error)) {
    if (entry.path().filename().native().starts_with("zendrik-command-")) return true;
  }
  return false;
}

// The peak is carried beside the answer because the output in the answer is already shortened and
// cannot show how much was held in memory.
struct Run {
  std::expected<json::object, std::string> answer;
  std::size_t peak = 0;
};

// Approves the command, then runs it with its permit.
Run approve_and_run(const fs::path& project, const std::string& command,
                    std::optional<std::uint64_t> timeout = std::nullopt) {
  // A new store for each call keeps permits from one run out of the next.
  AgentCommandAccessState state;
  auto permit = state.issue(project.string(), command, timeout);
  EXPECT_TRUE(permit) << (permit ? "" : permit.error());
  RunProbe probe;
  // Command and timeout must be the same as in issue(), since the permit is bound to both. If
  // issuing failed, an empty permit is passed on, so the run ends in a refusal instead of reading
  // a value that is not there.
  auto answer = project_run_command(test::main_caller(), state, project.string(), command, timeout,
                                    permit.value_or(""), &probe);
  return {std::move(answer), probe.peak_output_bytes};
}

TEST(CommandRunner, AnswersThroughTheCommandTableAndSpendsThePermit) {
  const bool passed = test::run_unprivileged([](const UnprivilegedUser& user) {
    const fs::path project = make_project(user.base);
    StateRegistry states;
    auto access = std::make_shared<AgentCommandAccessState>();
    states.manage(access);
    HeadlessApp app(states);
    auto built = build_command_table(builtin_catalogue_text(), register_commands);
    ASSERT_TRUE(built) << built.error();
    // Deliberately an unfinished JSON object: each request below appends its remaining members and
    // the closing brace.
    const std::string where = R"({"path":)" + to_json_string(project.string());

    Answer permit = test::dispatch_once(**built, app, "project_authorize_command",
                                        where + R"(,"command":" printf ok "})");
    ASSERT_TRUE(permit.ok) << to_json(permit.value);
    // The permit is put in as serialised JSON, so it brings its own quotes. The command has lost
    // the blanks it was approved with and still matches.
    const std::string run =
        where + R"(,"command":"printf ok","permit":)" + to_json(permit.value) + "}";
    Answer ran = test::dispatch_once(**built, app, "project_run_command", run);
    ASSERT_TRUE(ran.ok) << to_json(ran.value);
    const json::object& answer = ran.value.as_object();
    std::vector<std::string> keys;
    for (const auto& member : answer) keys.emplace_back(member.key());
    // Comparing whole lists fixes the order of the members as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"command", "exit_code", "output", "sandbox",
                                              "seconds", "timed_out"}));
    EXPECT_EQ(answer.at("command"), "printf ok");
    EXPECT_EQ(answer.at("exit_code"), 0);
    EXPECT_EQ(answer.at("output"), "ok");
    EXPECT_EQ(answer.at("timed_out"), false);
    EXPECT_TRUE(answer.at("seconds").is_double());
    EXPECT_EQ(answer.at("sandbox").at("backend"), "linux-bubblewrap");
    EXPECT_TRUE(answer.at("sandbox").as_object().contains("write_scope"));

    Answer again = test::dispatch_once(**built, app, "project_run_command", run);
    ASSERT_FALSE(again.ok);
    EXPECT_EQ(again.value.as_string(),
              std::string(text::kNotStarted) + std::string(text::kPermitMissing));

    const Caller elsewhere{"main", "main", "https://example.com/"};
    auto sink = std::make_shared<test::RecordingSink>();
    (*built)->dispatch_text(app, "project_run_command", run, elsewhere, Reply(sink));
    ASSERT_TRUE(sink->wait_for(1));
    // The permit in this request is already spent, yet the answer is about the caller, so the
    // caller is checked before the permit.
    EXPECT_EQ(sink->answers().at(0).value.as_string(),
              std::string(text::kNotStarted) + std::string(agent_kernel::kMainWebviewOnly));
    EXPECT_FALSE(scratch_left(user.tmp));
  });
  // The body runs in another process, so its failures reach this test only through the returned
  // flag.
  EXPECT_TRUE(passed);
}

TEST(CommandRunner, ExitCodesAndOutputAsTheCommandLeftThem) {
  const bool passed = test::run_unprivileged([](const UnprivilegedUser& user) {
    const fs::path project = make_project(user.base);
    const std::string a30000 = std::string(30'000, 'a');
    std::string ya30000;
    for (int i = 0; i < 30'000; ++i) ya30000 += "я";
    // A command ended by a signal reports 128 plus the signal number: 11 for SEGV gives 139 and 9
    // for KILL gives 137. The byte \377 is not valid UTF-8 and comes back as the replacement
    // character. 30,000 characters are returned whole, while 30,001 lose the first one and gain
    // the notice.
    const struct {
      std::string command;
      json::value exit_code;
      std::string output;
    } cases[] = {
        {"exit 3", 3, ""},
        {"kill -SEGV $$", 139, ""},
        {"kill -KILL $$", 137, ""},
        // The two streams meet in arrival order, so each is shown alone.
        {"printf 'a\\377b'", 0,
         "a\xEF\xBF\xBD"
         "b"},
        {"printf 'e' >&2", 0, "e"},
        {"head -c 30000 /dev/zero | tr '\\000' a", 0, a30000},
        {"head -c 30001 /dev/zero | tr '\\000' a", 0, std::string(text::kOutputCutNotice) + a30000},
        // 60,000 bytes of two-byte characters are 30,000 characters: whole.
        {"head -c 30000 /dev/zero | tr '\\000' x | sed 's/x/я/g'", 0, ya30000},
    };
    for (const auto& c : cases) {
      auto run = approve_and_run(project, c.command);
      ASSERT_TRUE(run.answer) << c.command << ": " << run.answer.error();
      EXPECT_EQ(run.answer->at("exit_code"), c.exit_code) << c.command;
      EXPECT_EQ(run.answer->at("output").as_string(), c.output) << c.command;
      EXPECT_EQ(run.answer->at("timed_out"), false) << c.command;
      // Checked inside the loop so that a leftover is reported with the command that caused it.
      EXPECT_FALSE(scratch_left(user.tmp)) << c.command;
    }
  });
  EXPECT_TRUE(passed);
}

TEST(CommandRunner, EndlessOutputStaysWithinTheCutAndKeepsItsEnd) {
  const bool passed = test::run_unprivileged([](const UnprivilegedUser& user) {
    const fs::path project = make_project(user.base);
    // The exit code of a pipeline is that of its last command, so head's 0 counts although yes is
    // cut off by the closed pipe. The long timeout keeps a slow machine from turning this into a
    // time-out.
    auto run = approve_and_run(project, "yes | head -c 200M", 900);
    ASSERT_TRUE(run.answer) << run.answer.error();
    EXPECT_EQ(run.answer->at("exit_code"), 0);
    std::string tail;
    // 15,000 lines of two characters make the 30,000 characters an answer keeps. The output has an
    // even number of bytes, so its end falls on a whole line.
    for (int i = 0; i < 15'000; ++i) tail += "y\n";
    EXPECT_EQ(run.answer->at("output").as_string(), std::string(text::kOutputCutNotice) + tail);
    // The lower bound shows that the buffer really grew past what a cut keeps; the upper one shows
    // that it never held more than the limit, whatever the command wrote.
    EXPECT_GT(run.peak, kOutputKeep);
    EXPECT_LE(run.peak, kOutputCutAt);
  });
  EXPECT_TRUE(passed);
}

TEST(CommandRunner, TimeOutAndNormalEndBothKillEverythingTheCommandStarted) {
  const bool passed = test::run_unprivileged([](const UnprivilegedUser& user) {
    const fs::path project = make_project(user.base);
    const std::string marker = unique_marker();
    // If only the running sleep were killed, the shell would go on to start the marked one, which
    // the process scan further down would find.
    auto slow = approve_and_run(project, "sleep 30; sleep " + marker, 5);
    ASSERT_TRUE(slow.answer) << slow.answer.error();
    // A timed-out command has no exit code of its own, so the answer holds null and not a number
    // that could be taken for one.
    EXPECT_TRUE(slow.answer->at("exit_code").is_null());
    EXPECT_EQ(slow.answer->at("timed_out"), true);
    const double seconds = slow.answer->at("seconds").as_double();
    EXPECT_GE(seconds, 5.0);
    // Staying below 25 seconds proves that the call did not wait for the 30-second sleep to
    // finish.
    EXPECT_LT(seconds, 25.0);

    // A detached sleep outlives its shell, but not the call.
    auto detached = approve_and_run(project, "setsid sleep " + marker + " & sleep 0.2; exit 0");
    ASSERT_TRUE(detached.answer) << detached.answer.error();
    EXPECT_EQ(detached.answer->at("exit_code"), 0);
    // Both runs used the same marker, so this one scan covers the time-out and the normal end.
    EXPECT_EQ(live_with_marker(marker), 0);
    EXPECT_FALSE(scratch_left(user.tmp));
  });
  EXPECT_TRUE(passed);
}

TEST(CommandRunner, AnEndThatCannotBeCollectedIsAnUnknownEffectNotAnExit) {
  const bool passed = test::run_unprivileged([](const UnprivilegedUser& user) {
    const fs::path project = make_project(user.base);
    // The body runs in a process of its own: with SIGCHLD ignored the system
    // collects every child as it ends, so the runner's poll fails (ECHILD).
    std::signal(SIGCHLD, SIG_IGN);
    auto run = approve_and_run(project, "exit 3");
    // The streamed value is evaluated only when the assertion fails, which is when the answer does
    // hold an object.
    ASSERT_FALSE(run.answer) << to_json(*run.answer);
    // The command was started and may have changed files, so the answer must not claim that
    // nothing ran, nor give 3 as a known exit code.
    EXPECT_EQ(run.answer.error(),
              std::string(text::kEffectUnknown) + platform::os_error_text(ECHILD));
    EXPECT_FALSE(scratch_left(user.tmp));
  });
  EXPECT_TRUE(passed);
}

TEST(CommandRunner, RefusalsBeforeTheStartNameNothingStarted) {
  const bool passed = test::run_unprivileged([](const UnprivilegedUser& user) {
    const fs::path project = make_project(user.base);
    // A named pipe anywhere in the project is enough for the sandbox to refuse; here it lies
    // directly in the root.
    ASSERT_EQ(::mkfifo((project / "pipe").c_str(), 0600), 0);
    auto fifo = approve_and_run(project, "printf ok");
    ASSERT_FALSE(fifo.answer);
    EXPECT_EQ(fifo.answer.error(),
              std::string(text::kNotStarted) + std::string(agent_sandbox::text::kSpecialFile));
    EXPECT_FALSE(scratch_left(user.tmp));

    AgentCommandAccessState state;
    // The pipe is still in the project, yet the missing permit is what gets reported, so the
    // permit is checked before the project's contents.
    auto none = project_run_command(test::main_caller(), state, project.string(), "printf ok",
                                    std::nullopt, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), std::string(text::kNotStarted) + std::string(text::kPermitRequired));
  });
  EXPECT_TRUE(passed);
}

TEST(CommandRunner, AsRootEveryRunIsRefusedAndThePermitSpent) {
  // The reverse of the other tests: this one needs root itself and is skipped for an ordinary
  // user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  test::TempDir dir;
  const fs::path project = make_project(dir.path());
  AgentCommandAccessState state;
  auto permit = state.issue(project.string(), "printf ok", std::nullopt);
  ASSERT_TRUE(permit) << permit.error();
  auto refused = project_run_command(test::main_caller(), state, project.string(), "printf ok",
                                     std::nullopt, *permit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            std::string(text::kNotStarted) + std::string(agent_sandbox::text::kRootRefused));
  // The permit was taken before the sandbox refused, so a new attempt needs a new approval. The
  // fallback of 99 keeps an unreadable store from passing as empty.
  EXPECT_EQ(state.permits.with([](auto& map) { return map.size(); }).value_or(99), 0u);
}

}  // namespace
}  // namespace zendrik::agent_tools
