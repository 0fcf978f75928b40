// Background jobs driven by the stand-in engine's runs through the
// composition root's executor services, as the unprivileged test user (the
// sandbox needs an unprivileged user namespace). The run's model is a
// scripted loopback server that asks for one tool per step.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include <boost/json/object.hpp>

#include "agent_jobs/job_stores.h"
#include "agent_jobs/jobs.h"
#include "agent_kernel/kernel_fixture.h"
#include "agent_kernel/owned_child.h"
#include "agent_kernel/register.h"
#include "agent_tools/commands.h"
#include "agent_tools/permits.h"
#include "app/executor_services.h"
#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "lib/state_registry.h"
#include "support/loopback_server.h"
#include "support/test_time.h"
#include "support/unprivileged.h"

namespace zendrik {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// Harness::request puts this scope into each payload it sends, so a test's commands and its runs
// share one account and workspace.
const json::value kScope = json::object{{"accountId", "acct-1"}, {"workspaceId", "w"}};

// One step of the scripted model: a tool call (name and arguments), or the
// final text when `tool` is empty. `before` runs before the step is sent.
struct Step {
  // Empty makes completion() send the final text instead of a tool call.
  std::string tool;
  json::object args;
  // Called inside the server's answer, so the engine gets no reply until it returns. The id is
  // empty while no job has been started.
  std::function<void(const std::string& job_id)> before = {};
};

// The SSE body of one streamed chat completion.
std::string completion(const Step& step, int index) {
  // The whole step travels in one chunk. A tool call's arguments are a JSON string inside the
  // JSON, as the chat completion format has them, hence the inner to_json.
  json::object delta;
  if (step.tool.empty()) {
    delta["content"] = "done";
  } else {
    // answer() passes the number of tool messages seen plus one, so the calls of a run are call_1,
    // call_2 and so on, with no id repeated.
    delta["tool_calls"] = json::array{json::object{
        {"index", 0},
        {"id", "call_" + std::to_string(index)},
        {"type", "function"},
        {"function", json::object{{"name", step.tool}, {"arguments", to_json(step.args)}}}}};
  }
  json::object chunk{{"id", "c"},
                     {"object", "chat.completion.chunk"},
                     {"choices", json::array{json::object{{"index", 0}, {"delta", delta}}}}};
  // A blank line ends each server-sent event, and [DONE] tells the client that the stream is over.
  return "data: " + to_json(chunk) + "\n\ndata: [DONE]\n\n";
}

// A model that answers the n-th completion of a run (n = the tool messages
// it has seen) with the n-th step. A "job_id" of "$job" becomes the id of
// the job that the first tool call started.
class ScriptedModel {
 public:
  // The handler captures `this`, so the model must stay at its address while the server runs.
  explicit ScriptedModel(std::vector<Step> steps)
      : steps_(std::move(steps)),
        server_([this](const test::RecordedRequest& request, test::Exchange& exchange) {
          answer(request, exchange);
        }) {}
  std::string base_url() const { return server_.origin(); }

 private:
  void answer(const test::RecordedRequest& request, test::Exchange& exchange) {
    // The model keeps no position of its own: the step follows from the request's messages alone.
    // A body that is not a JSON object counts as zero tool messages and gets the first step.
    auto body = parse_json(request.body);
    int seen = 0;
    std::string job_id;
    if (body && body->is_object())
      for (const auto& message : body->at("messages").as_array()) {
        if (message.at("role") != "tool") continue;
        // Each tool message is counted, but the job id is read from the first one alone, since
        // later receipts belong to calls about that same job.
        if (++seen > 1) continue;
        auto receipt = parse_json(message.at("content").as_string());
        if (receipt && receipt->is_object() && receipt->as_object().contains("job"))
          job_id = std::string(receipt->at("job").at("jobId").as_string());
      }
    // The clamp repeats the last step if the engine asks again. With seven steps, 6 tool messages
    // give index 6, the final text, and so would 7. The list must not be empty, or size() - 1
    // would wrap.
    const std::size_t at = std::min<std::size_t>(seen, steps_.size() - 1);
    // A copy, so putting the real id in place of "$job" leaves the script unchanged.
    Step step = steps_[at];
    if (auto* named = step.args.if_contains("job_id"); named && *named == "$job") *named = job_id;
    if (step.before) step.before(job_id);
    exchange.respond(200, {{"Content-Type", "text/event-stream"}}, completion(step, seen + 1));
  }

  // Declared before server_, so the steps exist before the first request can arrive and outlive
  // the server on destruction.
  std::vector<Step> steps_;
  test::LoopbackServer server_;
};

// The member order matters. The app refers to `states`, and the engine is launched with the kernel
// folder and a pointer to the app, so the engine comes last and is destroyed first.
struct Harness {
  fs::path project;
  agent_kernel::test::KernelFolder kernel;
  StateRegistry states;
  HeadlessApp app{states};
  std::unique_ptr<agent_kernel::OwnedChild> engine;

  explicit Harness(fs::path base) : project(base / "project") {
    fs::create_directories(project);
    std::ofstream(project / "README.md") << "hello\n";
    // The job stores must be registered before executor_services() can be handed them two lines
    // below, and all registration has to come before freeze().
    agent_jobs::register_states(states);
    agent_tools::register_states(states);
    agent_kernel::register_states(states, executor_services(states.get<agent_jobs::JobStores>()));
    states.freeze();
    const agent_kernel::EngineRuntime rt = agent_kernel::test::runtime();
    auto launched =
        agent_kernel::OwnedChild::launch_with_app(rt.node, rt.script, kernel.folder, &app);
    // A constructor cannot use ASSERT, so a failed launch is recorded and leaves `engine` null.
    // Tests must check it before they call request().
    EXPECT_TRUE(launched) << (launched ? "" : launched.error());
    if (launched) engine = std::move(*launched);
  }

  // Takes the payload by value because it adds the scope. On failure it records the error and
  // returns null, on which a caller's at() throws.
  json::value request(json::object payload) {
    payload["scope"] = kScope;
    auto answer = engine->connection().request(payload);
    EXPECT_TRUE(answer) << to_json(payload) << " -> " << (answer ? "" : answer.error());
    return answer ? *answer : json::value();
  }

  // Opens the kernel folder's jobs through the same JobStores that the executor services were
  // given, so a test can look at a job without asking the engine.
  std::shared_ptr<agent_jobs::Jobs> jobs() {
    return states.get<agent_jobs::JobStores>()->open(kernel.folder).value();
  }

  // Starts a run whose only tool is `tool` with this permission.
  std::string start(const std::string& chat, const std::string& base_url,
                    const std::string& permission) {
    // The run is offered all four project_job tools, with one permission for them all. A tool and
    // its route are tied by the same id, "t-" plus the name.
    json::array tools, routes;
    for (const char* name :
         {"project_job_start", "project_job_status", "project_job_output", "project_job_cancel"}) {
      tools.push_back(json::object{
          {"id", std::string("t-") + name},
          {"type", "function"},
          {"function", json::object{{"name", name}, {"parameters", {{"type", "object"}}}}}});
      routes.push_back(json::object{{"id", std::string("t-") + name},
                                    {"serverId", "zendrik-project"},
                                    {"name", name},
                                    {"permission", permission}});
    }
    json::object run_request{{"text", "work"},
                             {"messages", json::array{}},
                             {"tools", tools},
                             {"toolRoutes", routes},
                             {"binding", json::object{{"model", "m"},
                                                      {"provider", "kavorent"},
                                                      {"baseUrl", base_url},
                                                      {"cwd", project.string()}}},
                             {"assistantId", "a"},
                             {"storageKey", "k"}};
    // The command id is built from the chat name, so two runs in one harness need different chats.
    // Ten steps leave room for the longest script here, which has seven.
    const json::value run =
        request(json::object{{"command", "Start"},
                             {"commandId", "cmd-" + chat},
                             {"chatId", chat},
                             {"request", run_request},
                             {"config", json::object{{"modelId", "m"},
                                                     {"profile", json::object{}},
                                                     {"allowedTools", json::array{}},
                                                     {"maxSteps", 10},
                                                     {"executor", "background-v1"}}}});
    return std::string(run.at("id").as_string());
  }

  // Polls snapshots until the state is neither "running" nor "queued". A failed run ends the wait
  // as well, so a caller that needs success must check for "completed". After 60 s it records a
  // failure and returns the last snapshot.
  json::value finished(const std::string& run_id) {
    json::value last;
    EXPECT_TRUE(test::eventually(
        [&] {
          last = request(json::object{{"command", "Snapshot"}, {"runId", run_id}});
          const json::string* state = last.at("state").if_string();
          return state && *state != "running" && *state != "queued";
        },
        60s))
        << to_json(last);
    return last;
  }

  // The receipts of the run's tool calls, in order.
  static std::vector<json::value> receipts(const json::value& run) {
    // Steps of another kind are skipped, so a script of six calls and a final text gives six
    // receipts, and receipt i belongs to script step i.
    std::vector<json::value> out;
    // Each model step opens a turn of its own; the receipts in call order.
    for (const auto& turn : run.at("turns").as_array())
      for (const auto& step : turn.at("steps").as_array())
        if (step.at("kind") == "tool") out.push_back(step.at("receipt"));
    return out;
  }
};

// The JSON a host tool's text content carries.
json::value tool_json(const json::value& receipt) {
  // The text is itself JSON and needs a second parse. A receipt without a first content item, or
  // with text that does not parse, throws.
  return parse_json(receipt.at("content").at(0).at("text").as_string()).value();
}

// Writes exactly 100 letters and then sleeps, so the output size settles at 100 while the job is
// still running for the cancel step to end.
constexpr std::string_view kHundredBytes = "head -c 100 /dev/zero | tr '\\0' a; sleep 600";

TEST(JobRuns, AnAllowedRunStartsReadsPagesAndCancelsItsJob) {
  EXPECT_TRUE(test::run_unprivileged([](const test::UnprivilegedUser& user) {
    Harness harness(user.base);
    ASSERT_TRUE(harness.engine);
    const json::object job{{"job_id", "$job"}};
    // Pages of 40 over 100 bytes: offsets 0 and 40 give full pages, and 80 gives the last 20
    // bytes.
    auto page = [&](int offset) {
      json::object args = job;
      args["offset"] = offset;
      args["limit"] = 40;
      return args;
    };
    ScriptedModel model({
        {"project_job_start", {{"command", kHundredBytes}}},
        // The output is all captured before the job is read.
        {"project_job_status", job,
         [&](const std::string& job_id) {
           // Without this wait the status and the pages could see fewer than 100 bytes. A job or
           // record that cannot be read yet counts as not ready. A failed ASSERT here leaves just
           // this callback.
           ASSERT_TRUE(test::eventually([&] {
             auto view = harness.jobs()->find(job_id);
             return view && *view &&
                    (*view)->record.with_or(
                        [](json::object& r) { return r.at("outputBytes") == 100; }, false);
           }));
         }},
        {"project_job_output", page(0)},
        {"project_job_output", page(40)},
        {"project_job_output", page(80)},
        {"project_job_cancel", job},
        {"", {}},
    });
    // With the permission "allow" the calls go through without any PermitWork from the test.
    const std::string run_id = harness.start("allow", model.base_url(), "allow");
    const json::value run = harness.finished(run_id);
    ASSERT_EQ(run.at("state"), "completed") << to_json(run);
    const auto receipts = Harness::receipts(run);
    // Must hold before the fixed indexes below: 0 is the start, 1 the status, 2 to 4 the pages, 5
    // the cancel.
    ASSERT_EQ(receipts.size(), 6u) << to_json(run);

    // The start receipt carries its job under "data", while status and cancel carry theirs under
    // "structuredContent".
    const json::value& started = receipts[0].at("data").at("job");
    EXPECT_EQ(started.at("state"), "running");
    EXPECT_EQ(started.at("runId"), json::value(run_id));
    EXPECT_EQ(started.at("sandbox").at("backend"), "linux-bubblewrap");
    EXPECT_EQ(receipts[1].at("structuredContent").at("job").at("outputBytes"), 100);
    // Each page must begin where the one before ended: next goes 0, 40, 80, 100, and hasMore turns
    // false at the third page, i = 4.
    std::uint64_t next = 0;
    for (int i = 2; i <= 4; ++i) {
      const json::value got = tool_json(receipts[i]);
      EXPECT_EQ(got.at("offset"), next) << to_json(got);
      next = got.at("nextOffset").to_number<std::uint64_t>();
      EXPECT_EQ(got.at("hasMore"), i < 4) << to_json(got);
    }
    EXPECT_EQ(next, 100u);
    const json::value& cancelled = receipts[5].at("structuredContent").at("job");
    EXPECT_EQ(cancelled.at("state"), "cancelled");
    // A cancelled job has no exit code and is not reported as timed out, which sets it apart from
    // a job that ended by itself or ran too long.
    EXPECT_EQ(cancelled.at("exit_code"), nullptr);
    EXPECT_EQ(cancelled.at("timed_out"), false);
  }));
}

TEST(JobRuns, AnAskedJobRunsWithTheUsersPermitForThatExactRequest) {
  EXPECT_TRUE(test::run_unprivileged([](const test::UnprivilegedUser& user) {
    Harness harness(user.base);
    ASSERT_TRUE(harness.engine);
    // The permit comes from the real project_authorize_job command, dispatched on harness.app,
    // which shares its state registry with the engine's services.
    auto table = build_command_table(builtin_catalogue_text(), agent_tools::register_commands);
    ASSERT_TRUE(table) << table.error();
    auto asked = [&](const std::string& chat, const std::string& command,
                     const std::string& approved) {
      // `command` is what the model asks for and `approved` what the permit is issued for; a
      // difference between them is what the second case tests.
      ScriptedModel model({{"project_job_start", {{"command", command}}}, {"", {}}});
      const std::string run_id = harness.start(chat, model.base_url(), "ask");
      json::value work;
      // The work item appears only after the model's first answer has reached the engine, so the
      // queue is polled until it is not empty.
      EXPECT_TRUE(test::eventually([&] {
        work = harness.request(
            json::object{{"command", "Work"}, {"runId", run_id}, {"executorId", "ex"}});
        return !work.at("work").as_array().empty();
      }));
      // Refers into `work`, which must not be reassigned while the item is in use.
      const json::value& item = work.at("work").at(0);
      EXPECT_EQ(item.at("needsApproval"), true);
      // What the interface shows the user and the permit binds.
      const json::object request{{"command", approved},
                                 {"mode", "command"},
                                 {"path", harness.project.string()},
                                 {"readyUrl", nullptr},
                                 {"timeoutSecs", 120}};
      // The permit the interface's command hands out for it.
      const Answer permit = test::dispatch_once(**table, harness.app, "project_authorize_job",
                                                to_json(json::object{{"request", request}}));
      EXPECT_TRUE(permit.ok) << to_json(permit.value);
      // Both cases answer "allowed": true, so the permit alone decides whether the job starts.
      const json::value permitted = harness.request(json::object{{"command", "PermitWork"},
                                                                 {"workId", item.at("id")},
                                                                 {"allowed", true},
                                                                 {"permit", permit.value}});
      // The engine still fetches the final text from `model`, so the run has to end before this
      // lambda returns and destroys the server.
      harness.finished(run_id);
      return permitted.at("receipt");
    };
    const json::value ran = asked("ask", "sleep 600", "sleep 600");
    ASSERT_EQ(ran.at("status"), "succeeded") << to_json(ran);
    EXPECT_EQ(ran.at("data").at("job").at("state"), "running");
    // The permit covers "sleep 600" but the model asked for "sleep 601", so the job must be
    // refused although the user said yes.
    const json::value changed = asked("changed", "sleep 601", "sleep 600");
    EXPECT_EQ(changed.at("status"), "failed");
    EXPECT_EQ(changed.at("error").at("code"), "job_permission_changed");
    // The first case's job is still sleeping and would otherwise be left running.
    harness.jobs()->stop_all();
  }));
}

}  // namespace
}  // namespace zendrik
