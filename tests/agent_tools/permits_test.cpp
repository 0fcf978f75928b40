// The one-time permits with fake clocks, through the command table as the
// interface calls them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "agent_kernel/gate.h"
#include "agent_tools/commands.h"
#include "agent_tools/permits.h"
#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "support/temp_dir.h"

namespace zendrik::agent_tools {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Both permit stores are driven here with time under the tests' control. Requests usually enter as
// JSON through the command table, and the permits that come back are then spent directly on the
// stores the fixture holds. Each store reads its clock through a lambda returning a fixture field,
// so adding to that field moves time for the store at once. Command permits follow the steady
// clock and job permits the system clock, so a test that ages both kinds must advance both fields.
// SetUp has to register the stores before a permit command is dispatched.
class Permits : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "project");
    project_ = std::filesystem::canonical(dir_.path() / "project").string();
    commands_ = std::make_shared<AgentCommandAccessState>([this] { return steady_; });
    jobs_ = std::make_shared<AgentJobState>([this] { return wall_; });
    states_.manage(commands_);
    states_.manage(jobs_);
    auto built = build_command_table(builtin_catalogue_text(), register_commands);
    ASSERT_TRUE(built) << built.error();
    table_ = std::move(*built);
  }

  // Timeout is a raw JSON fragment with its own leading comma, such as ,"timeoutSecs":1, and is
  // pasted in before the closing brace. A refusal is recorded as a failure and yields an empty
  // string, so callers go on to fail their own checks instead of reading a wrong kind of value.
  std::string authorize(const std::string& command, const std::string& timeout = "") {
    Answer answer =
        test::dispatch_once(*table_, app_, "project_authorize_command",
                            R"({"path":)" + to_json_string(project_) + R"(,"command":)" +
                                to_json_string(command) + timeout + "}");
    EXPECT_TRUE(answer.ok) << to_json(answer.value);
    return answer.ok ? std::string(answer.value.as_string()) : std::string();
  }
  // The opposite of authorize(): it waits for one answer and expects it to be an error holding
  // text. No answer, a success or a value that is not a string each count as a test failure.
  std::string refusal(const std::string& name, const std::string& args,
                      const Caller& caller = test::main_caller()) {
    auto sink = std::make_shared<test::RecordingSink>();
    table_->dispatch_text(app_, name, args, caller, Reply(sink));
    EXPECT_TRUE(sink->wait_for(1));
    const auto answers = sink->answers();
    if (answers.empty() || answers[0].ok || !answers[0].value.is_string()) {
      ADD_FAILURE() << name << " was not refused";
      return {};
    }
    return std::string(answers[0].value.as_string());
  }
  // The literal 60 is stored as a signed JSON integer, which the exact-request test relies on when
  // it swaps in other number kinds.
  json::value job(const std::string& command = "make") const {
    return json::object{{"path", project_}, {"command", command}, {"timeoutSecs", 60}};
  }

  test::TempDir dir_;
  std::string project_;
  std::chrono::steady_clock::time_point steady_{};
  std::chrono::system_clock::time_point wall_ =
      std::chrono::system_clock::time_point(1'700'000'000s);
  std::shared_ptr<AgentCommandAccessState> commands_;
  std::shared_ptr<AgentJobState> jobs_;
  StateRegistry states_;
  // Built from states_, which must therefore be declared above it, since members are initialised
  // in declaration order. The registry is still empty at this point; SetUp fills it later.
  HeadlessApp app_{states_};
  std::unique_ptr<CommandTable> table_;
};

TEST_F(Permits, CommandPermitIsRandomUrlSafeTextSpentByItsFirstUse) {
  const std::string permit = authorize("make test");
  ASSERT_EQ(permit.size(), 43u);
  // The allowed set leaves out '+', '/' and '=', which would need escaping in a URL.
  EXPECT_EQ(
      permit.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  // Approving the same command twice gives two different permits, so a permit cannot be worked out
  // from the command.
  EXPECT_NE(authorize("make test"), permit);

  // The blanks and the newline around the command are dropped before it is compared, and the
  // returned approval carries the trimmed text.
  auto first = commands_->consume(permit, project_, "  make test\n", std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->command_text, "make test");
  EXPECT_EQ(first->project_folder, project_);
  EXPECT_EQ(first->timeout_seconds, kDefaultCommandTimeout);
  auto second = commands_->consume(permit, project_, "make test", std::nullopt);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), text::kPermitMissing);
  // Presenting no permit has its own answer, distinct from presenting one that is unknown or
  // already spent.
  for (const std::optional<std::string>& none :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto missing = commands_->consume(none, project_, "make test", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), text::kPermitRequired);
  }
}

TEST_F(Permits, CommandPermitExpiresAfterNinetySecondsAndIsSpentByTheLateAttempt) {
  const std::string permit = authorize("ls");
  // The lifetime excludes its end: a permit aged exactly 90 seconds is late, while one aged 89
  // seconds still works.
  steady_ += 90s;
  auto late = commands_->consume(permit, project_, "ls", std::nullopt);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), text::kPermitExpired);
  // The late attempt removed the entry, so the store no longer knows that this permit ever
  // expired.
  auto again = commands_->consume(permit, project_, "ls", std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), text::kPermitMissing);

  // Issued when the clock stands at 90 seconds and used at 179, so its age is 89.
  const std::string fresh = authorize("ls");
  steady_ += 89s;
  EXPECT_TRUE(commands_->consume(fresh, project_, "ls", std::nullopt));
}

TEST_F(Permits, ABindingMismatchSpendsThePermit) {
  // The first field goes to authorize() as a JSON fragment and the next two are what the run
  // presents. A missing timeout counts as 120 seconds, so it matches 120 but not 300. Timeouts are
  // compared after being brought into range: an approval for 1 matches a run for 3, and one for
  // 5000 matches 900 but not 899.
  const struct {
    std::string approved_timeout;
    std::string run_command;
    std::optional<std::uint64_t> run_timeout;
    bool matches;
  } cases[] = {
      {"", "ls -la", std::nullopt, true},
      {"", "\t ls -la  ", std::nullopt, true},
      {"", "ls -la /", std::nullopt, false},
      {"", "ls -la", 300, false},
      {"", "ls -la", 120, true},
      {R"(,"timeoutSecs":1)", "ls -la", 3, true},
      {R"(,"timeoutSecs":5000)", "ls -la", 900, true},
      {R"(,"timeoutSecs":5000)", "ls -la", 899, false},
  };
  for (const auto& c : cases) {
    const std::string permit = authorize("ls -la", c.approved_timeout);
    auto used = commands_->consume(permit, project_, c.run_command, c.run_timeout);
    EXPECT_EQ(used.has_value(), c.matches) << c.run_command << c.approved_timeout;
    // The second condition keeps error() from being read when a mismatch was wrongly accepted, as
    // the result then holds a value.
    if (!c.matches && !used) {
      EXPECT_EQ(used.error(), text::kCommandChanged);
    }
    // The permit is gone after a match and after a mismatch alike, so a wrong guess cannot be
    // followed by a corrected one.
    auto again = commands_->consume(permit, project_, c.run_command, c.run_timeout);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), text::kPermitMissing);
  }
  const std::string permit = authorize("ls");
  const auto elsewhere = dir_.path() / "other";
  // The folder really exists, so the refusal comes from the binding to another project and not
  // from a missing path.
  std::filesystem::create_directories(elsewhere);
  auto moved = commands_->consume(permit, elsewhere.string(), "ls", std::nullopt);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), text::kCommandChanged);
}

TEST_F(Permits, RequestsThatCannotBeBoundAnswerTheirText) {
  const auto file = dir_.path() / "file";
  std::ofstream(file) << "x";
  const std::string path = to_json_string(project_);
  // A regular file is refused as a project just like a missing folder. Blank text, text with a NUL
  // character and text of 131,073 characters share one answer.
  const struct {
    std::string args;
    std::string_view text;
  } cases[] = {
      {R"({"path":"project","command":"ls"})", "путь к проекту должен быть абсолютным"},
      {R"({"path":)" + to_json_string(file.string()) + R"(,"command":"ls"})",
       "папка проекта не найдена"},
      {R"({"path":)" + path + R"(,"command":"  \n\t "})", text::kCommandEmptyOrLong},
      {R"({"path":)" + path + R"(,"command":"a\u0000b"})", text::kCommandEmptyOrLong},
      {R"({"path":)" + path + R"(,"command":")" + std::string(131'073, 'a') + R"("})",
       text::kCommandEmptyOrLong},
  };
  for (const auto& c : cases) {
    // The message shows only the first 80 bytes, because one case is more than 131,000 characters
    // long.
    EXPECT_EQ(refusal("project_authorize_command", c.args), c.text) << c.args.substr(0, 80);
  }
  // Length is measured after trimming: 131,072 letters pass although the two blanks make the text
  // 131,074 long.
  EXPECT_EQ(authorize(" " + std::string(131'072, 'a') + " ").size(), 43u);
}

TEST_F(Permits, SixtyFifthOutstandingPermitOfEachKindIsRefusedUntilTheOthersExpire) {
  // Each round adds one permit to either store, so both hold 64 afterwards. Identical commands do
  // not share a permit.
  for (int i = 0; i < 64; ++i) {
    authorize("true");
    ASSERT_TRUE(jobs_->issue(job()));
  }
  const std::string args = R"({"path":)" + to_json_string(project_) + R"(,"command":"true"})";
  EXPECT_EQ(refusal("project_authorize_command", args), text::kTooManyCommandPermits);
  EXPECT_EQ(refusal("project_authorize_job", R"({"request":)" + to_json(job()) + "}"),
            text::kJobPermissionLimit);
  steady_ += 90s;
  wall_ += 90s;
  EXPECT_EQ(authorize("true").size(), 43u);
  EXPECT_TRUE(jobs_->issue(job()));
  // A size of 1 shows that the 64 expired entries were removed when the new permit was issued, not
  // merely left out of the count. The fallback of 0 makes an unreadable store fail the check.
  EXPECT_EQ(commands_->permits.with([](auto& map) { return map.size(); }).value_or(0), 1u);
}

TEST_F(Permits, JobPermitBindsTheExactRequest) {
  Answer issued = test::dispatch_once(*table_, app_, "project_authorize_job",
                                      R"({"request":)" + to_json(job()) + "}");
  ASSERT_TRUE(issued.ok) << to_json(issued.value);
  const std::string permit(issued.value.as_string());
  ASSERT_EQ(permit.size(), 11u + 64u);
  EXPECT_TRUE(permit.starts_with("job-permit-"));
  // The search starts at offset 11 to step over the prefix, whose letters are not all hexadecimal
  // digits.
  EXPECT_EQ(permit.find_first_not_of("0123456789abcdef", 11), std::string::npos);

  // The same values with another integer kind still match.
  json::value presented = job();
  presented.as_object()["timeoutSecs"] = std::uint64_t{60};
  EXPECT_TRUE(jobs_->consume(permit, presented));
  auto again = jobs_->consume(permit, presented);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), text::kJobPermissionRequired);

  json::value fractional = job();
  // Equal in value to 60 but a floating-point number, and that alone makes it a different request.
  fractional.as_object()["timeoutSecs"] = 60.0;
  for (const json::value& changed : {job("make all"), fractional}) {
    auto spent = jobs_->issue(job());
    ASSERT_TRUE(spent);
    auto refused = jobs_->consume(*spent, changed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), text::kJobPermissionChanged);
    // Even the request that was approved is refused now, since the changed one used the permit up.
    EXPECT_EQ(jobs_->consume(*spent, job()).error(), text::kJobPermissionRequired);
  }

  auto late = jobs_->issue(job());
  ASSERT_TRUE(late);
  wall_ += 90s;
  // A late job permit gets the same answer as a changed request; unlike command permits, there is
  // no separate text for expiry. The repeat below shows that the late attempt spent it.
  EXPECT_EQ(jobs_->consume(*late, job()).error(), text::kJobPermissionChanged);
  EXPECT_EQ(jobs_->consume(*late, job()).error(), text::kJobPermissionRequired);

  // A request without a command is turned down as malformed before a permit is made for it.
  EXPECT_EQ(refusal("project_authorize_job", R"({"request":{"path":"x"}})"), "job_invalid_request");
}

TEST_F(Permits, JobClockBeforeTheEpochReadsAsZero) {
  wall_ = std::chrono::system_clock::time_point(-1000s);
  auto permit = jobs_->issue(job());
  // Both the issue and the use read the time as zero, so the permit's age is zero and it is still
  // valid.
  ASSERT_TRUE(permit);
  EXPECT_TRUE(jobs_->consume(*permit, job()));
}

TEST_F(Permits, PoisonedStoresAnswerTheirOwnTexts) {
  // An exception leaving the guarded callback marks the store as poisoned, and later access
  // through the guard fails. The exception itself still reaches the caller, so it is caught here.
  // The int return type is spelled out because the body never returns.
  auto poison = [](auto& guarded) {
    try {
      (void)guarded.with([](auto&) -> int { throw std::runtime_error("inside"); });
    } catch (const std::runtime_error&) {
    }
  };
  poison(commands_->permits);
  poison(jobs_->permits);
  const std::string args = R"({"path":)" + to_json_string(project_) + R"(,"command":"true"})";
  EXPECT_EQ(refusal("project_authorize_command", args), text::kCommandPermitUnavailable);
  // The permit "p" was never issued, yet the answer is not the one for a missing permit: the state
  // of the store is checked before the lookup.
  EXPECT_EQ(commands_->consume("p", project_, "true", std::nullopt).error(),
            text::kCommandPermitUnavailable);
  EXPECT_EQ(refusal("project_authorize_job", R"({"request":)" + to_json(job()) + "}"),
            text::kJobPermissionUnavailable);
  EXPECT_EQ(jobs_->consume("p", job()).error(), text::kJobPermissionUnavailable);
}

TEST_F(Permits, OnlyTheMainPageOfTheAppMayAskForPermits) {
  // One caller has a foreign label with the app's address, the other the right label with a
  // foreign address, so each condition is shown to refuse by itself.
  const Caller other_label{"main", "settings", "app://localhost/index.html"};
  const Caller other_url{"main", "main", "https://example.com/"};
  const std::string command = R"({"path":)" + to_json_string(project_) + R"(,"command":"true"})";
  const std::string job_args = R"({"request":)" + to_json(job()) + "}";
  for (const Caller& caller : {other_label, other_url}) {
    EXPECT_EQ(refusal("project_authorize_command", command, caller),
              agent_kernel::kMainWebviewOnly);
    EXPECT_EQ(refusal("project_authorize_job", job_args, caller), agent_kernel::kMainWebviewOnly);
  }
  // Refused callers leave no permit behind. The fallback of 99 keeps an unreadable store from
  // passing as an empty one.
  EXPECT_EQ(commands_->permits.with([](auto& map) { return map.size(); }).value_or(99), 0u);
}

}  // namespace
}  // namespace zendrik::agent_tools
