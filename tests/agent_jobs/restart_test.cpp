// A process that dies abruptly while its job runs: the sandbox dies with
// it, and the next open of the store settles the job and keeps its output.
#include <signal.h>
#include <unistd.h>

#include "agent_jobs/job_fixture.h"
#include "agent_jobs/process_tree.h"
#include "platform/process.h"
#include "support/unprivileged.h"

namespace zendrik::agent_jobs::test {
namespace {

using zendrik::test::eventually;
using zendrik::test::run_unprivileged;
using zendrik::test::UnprivilegedUser;

TEST(JobRestart, AKilledProcessTakesItsSandboxAlongAndTheNextOpenSettlesTheJob) {
  EXPECT_TRUE(run_unprivileged([](const UnprivilegedUser& user) {
    const fs::path folder = user.base / "agent-kernel-v1";
    const fs::path project = user.base / "project";
    fs::create_directories(project);
    platform::Command tool(ZENDRIK_JOB_STORE_TOOL);
    // The holder runs as a separate process because the kill below must end the store's owner and
    // leave the test running. Its piped stdout lets the test wait for a message from it.
    tool.args({"hold-job", folder.string(), project.string()})
        .set_stdin(platform::Stdio::null)
        .set_stdout(platform::Stdio::pipe);
    auto holder = platform::spawn(tool);
    ASSERT_TRUE(holder) << holder.error();
    char line[8] = {};
    // The read blocks until the tool reports. "holding" and its line feed fill all 8 bytes of the
    // buffer, so there is no terminating zero and the string is built with an explicit length.
    ASSERT_EQ(::read(holder->stdout_pipe().get(), line, sizeof line), 8);
    ASSERT_EQ(std::string(line, 8), "holding\n");

    std::ifstream in(folder / "jobs" / (record_stem("held") + ".json"));
    const json::value running =
        parse_json(std::string{std::istreambuf_iterator<char>(in), {}}).value();
    ASSERT_EQ(running.at("state"), "running");
    // The identity comes from the record before the kill, since the check after the kill needs it.
    // Finding it alive here proves that its later absence is a change.
    ASSERT_TRUE(agent_job_process::still_running(running.at("identity")));

    // SIGKILL cannot be caught, so the holder runs no cleanup of its own and its record stays as
    // it was.
    ASSERT_EQ(::kill(holder->pid(), SIGKILL), 0);  // the holder this test spawned
    (void)holder->wait();
    // Polled, because the sandbox may end slightly later than the holder.
    EXPECT_TRUE(
        eventually([&] { return !agent_job_process::still_running(running.at("identity")); }));

    auto jobs = Jobs::open(folder);
    ASSERT_TRUE(jobs) << jobs.error();
    auto view =
        (*jobs)->status(json::object{{"scope", nullptr}, {"runId", "run-1"}, {"jobId", "held"}});
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->at("state"), "outcome_unknown");
    EXPECT_TRUE(view->at("recoveredAt").is_number());
    EXPECT_EQ(view->at("remainingProcess"), false);
    std::string text;
    std::uint64_t offset = 0;
    // Each answer's nextOffset is the offset of the next request, and hasMore ends the loop. The
    // 100000 bytes arrive in exactly four pages.
    for (int pages = 1;; ++pages) {
      auto page = (*jobs)->output(
          json::object{{"scope", nullptr},
                       {"runId", "run-1"},
                       {"args", json::object{{"job_id", "held"}, {"offset", offset}}}});
      ASSERT_TRUE(page) << page.error();
      text += page->at("text").as_string();
      offset = page->at("nextOffset").to_number<std::uint64_t>();
      if (page->at("hasMore") == false) {
        EXPECT_EQ(pages, 4);
        break;
      }
    }
    // Comparing the joined text shows that no byte was lost or repeated where two pages meet.
    EXPECT_EQ(text, std::string(100000, 'h'));
  }));
}

}  // namespace
}  // namespace zendrik::agent_jobs::test
