#include "app/executor_services.h"

#include <atomic>

#include <boost/json/value.hpp>

#include "agent_jobs/job_stores.h"
#include "agent_jobs/jobs.h"
#include "agent_kernel/register.h"
#include "agent_tools/project_files.h"
#include "lib/state_registry.h"
#include "mcp/calls.h"
#include "mcp/state.h"
#include "web_research/browser_search.h"
#include "web_research/browser_worker.h"
#include "web_research/web_fetch.h"
#include "workbench/folders.h"
#include "workbench/read_file.h"

namespace zendrik {

namespace json = boost::json;
using agent_kernel::NativeOutcome;
using agent_kernel::ToolFailure;
using agent_kernel::ToolOutcome;

namespace {

class WorkbenchFiles final : public agent_kernel::ProjectFiles {
 public:
  [[nodiscard]] NativeOutcome read_file(const std::string& root, const std::string& path,
                                        std::optional<std::uint64_t> start_line,
                                        std::optional<std::uint64_t> line_count) override {
    auto read = workbench::project_read_file(root, path, start_line, line_count);
    if (!read) return std::unexpected(std::move(read.error()));
    return json::value(std::move(*read));
  }
};

class WorkbenchProjectTools final : public agent_kernel::ProjectTools {
 public:
  // A search reads and changes nothing, so a refusal had no effect.
  [[nodiscard]] ToolOutcome search(const std::string& root, const std::string& query,
                                   const std::optional<std::string>& path) override {
    auto found = agent_tools::project_search(root, query, path);
    if (!found) return std::unexpected(ToolFailure{std::move(found.error()), true});
    return json::value(std::move(*found));
  }
  [[nodiscard]] ToolOutcome list_files(const std::string& root, const std::string& path) override {
    auto listed = workbench::project_list_dir(root, path);
    if (!listed) return std::unexpected(ToolFailure{std::move(listed.error()), false});
    return json::value(std::move(*listed));
  }
  // A failure may come after some folders were made: never "not started".
  [[nodiscard]] ToolOutcome make_dir(const std::string& root, const std::string& path) override {
    auto made = workbench::project_make_dir(root, path);
    if (!made) return std::unexpected(ToolFailure{std::move(made.error()), false});
    return json::value(std::move(*made));
  }
  [[nodiscard]] ToolOutcome job_status(const json::value& payload) override {
    return job_tool(jobs_ ? jobs_->status(payload) : unavailable_job());
  }
  [[nodiscard]] ToolOutcome job_output(const json::value& payload) override {
    return job_tool(jobs_ ? jobs_->output(payload) : unavailable_job());
  }
  [[nodiscard]] ToolOutcome job_cancel(const json::value& payload) override {
    return job_tool(jobs_ ? jobs_->cancel(payload) : unavailable_job());
  }

  // The job tools reach the launch's registry, when it has one.
  explicit WorkbenchProjectTools(std::shared_ptr<agent_jobs::Jobs> jobs = nullptr)
      : jobs_(std::move(jobs)) {}

 private:
  [[nodiscard]] static std::expected<json::object, std::string> unavailable_job() {
    return std::unexpected(std::string(agent_kernel::kToolUnavailableCode));
  }
  // A job query or cancel changes no job state it could leave half done:
  // a failure is reported as not started.
  [[nodiscard]] static ToolOutcome job_tool(std::expected<json::object, std::string> answer) {
    if (!answer) return std::unexpected(ToolFailure{std::move(answer.error()), true});
    return json::value(std::move(*answer));
  }

  std::shared_ptr<agent_jobs::Jobs> jobs_;
};

[[nodiscard]] NativeOutcome job_answer(std::expected<json::object, std::string> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return json::value(std::move(*answer));
}

// The folder's registry as one launch's executor sees it. Its shutdown (the
// engine died or stopped) stops every job of the registry but leaves it
// open for the next launch; starts of this launch are refused from then on.
class StoreJobs final : public agent_kernel::JobRegistry {
 public:
  explicit StoreJobs(std::shared_ptr<agent_jobs::Jobs> jobs) : jobs_(std::move(jobs)) {}
  [[nodiscard]] NativeOutcome list(const json::value& scope, const std::string& run_id) override {
    return job_answer(jobs_->list(scope, run_id));
  }
  [[nodiscard]] NativeOutcome cancel_run(const json::value& scope,
                                         const std::string& run_id) override {
    return job_answer(jobs_->cancel_run(scope, run_id));
  }
  [[nodiscard]] NativeOutcome increase_quota(const json::value& scope,
                                             const std::string& run_id) override {
    return job_answer(jobs_->increase_quota(scope, run_id));
  }
  [[nodiscard]] NativeOutcome start(AppHandle* app, const json::value& payload) override {
    return job_answer(jobs_->start(app, payload, &stopped_));
  }
  [[nodiscard]] NativeOutcome status(const json::value& payload) override {
    return job_answer(jobs_->status(payload));
  }
  [[nodiscard]] NativeOutcome output(const json::value& payload) override {
    return job_answer(jobs_->output(payload));
  }
  [[nodiscard]] NativeOutcome cancel(const json::value& payload) override {
    return job_answer(jobs_->cancel(payload));
  }
  void shutdown() override {
    // Set before the registry's table is read, so a start either sees it
    // or is stopped with the rest.
    stopped_.store(true);
    jobs_->stop_all();
  }

 private:
  std::shared_ptr<agent_jobs::Jobs> jobs_;
  std::atomic<bool> stopped_{false};
};

// The MCP client of this process: the servers the interface started, found
// through the application's state.
class McpClientTools final : public agent_kernel::McpTools {
 public:
  [[nodiscard]] std::expected<mcp::McpBinding, std::string> background_binding(
      AppHandle* app, const std::string& server_id, const mcp::McpBinding& recorded) override {
    auto state = mcp_state(app);
    if (!state) return std::unexpected(std::string(agent_kernel::kToolUnavailableCode));
    return mcp::background_binding(*state, server_id, recorded);
  }
  // Blocks the executor's thread for the call, at most its deadline.
  [[nodiscard]] std::expected<json::value, agent_kernel::McpCallFailure> call_tool(
      AppHandle* app, const std::string& server_id, const std::string& name,
      const json::value& args, const mcp::McpRequestContext& context) override {
    auto state = mcp_state(app);
    if (!state)
      return std::unexpected(
          agent_kernel::McpCallFailure{std::string(agent_kernel::kToolUnavailableCode), true});
    auto result = mcp::mcp_call_tool(*state, server_id, name, args, context);
    if (!result)
      return std::unexpected(
          agent_kernel::McpCallFailure{result.error().code(), result.error().no_effect()});
    return std::move(*result);
  }

 private:
  static std::shared_ptr<mcp::McpState> mcp_state(AppHandle* app) {
    return app != nullptr ? app->states().get<mcp::McpState>() : nullptr;
  }
};

// The web tools over the process's page cache and web research state, the
// ones the interface's commands use too, so a page an agent read is paged
// from the same cached text whether or not the run has an application
// handle. A web tool only reads: every failure is "not started".
class WebResearchTools final : public agent_kernel::WebTools {
 public:
  WebResearchTools(std::shared_ptr<web_research::WebResearchState> state,
                   std::shared_ptr<web_research::PageCache> cache)
      : state_(std::move(state)), cache_(std::move(cache)) {}

  [[nodiscard]] ToolOutcome search(AppHandle* app, const std::string& query,
                                   std::optional<std::uint64_t> limit,
                                   const std::optional<std::string>& language,
                                   const std::optional<std::string>& browser) override {
    return outcome(web_research::web_search_native(*state_, app, query, limit, language, browser));
  }
  [[nodiscard]] ToolOutcome fetch(AppHandle* app, const std::string& url,
                                  std::optional<std::uint64_t> max_chars,
                                  std::optional<std::uint64_t> offset,
                                  const std::optional<std::string>& fingerprint,
                                  const std::optional<std::string>& browser) override {
    return outcome(web_research::web_fetch_native(*cache_, *state_, app,
                                                  {url, max_chars, offset, fingerprint, browser}));
  }
  // Without an application handle no browser worker is started, so the
  // list is not asked for.
  [[nodiscard]] ToolOutcome browsers(AppHandle* app) override {
    if (app == nullptr)
      return std::unexpected(
          ToolFailure{std::string(web_research::external_browser::text::kNoRuntime), true});
    auto listed = web_research::external_browser::list(*state_);
    if (!listed) return std::unexpected(ToolFailure{std::move(listed.error()), true});
    return std::move(*listed);
  }

 private:
  [[nodiscard]] static ToolOutcome outcome(std::expected<json::object, std::string> answer) {
    if (!answer) return std::unexpected(ToolFailure{std::move(answer.error()), true});
    return json::value(std::move(*answer));
  }

  std::shared_ptr<web_research::WebResearchState> state_;
  std::shared_ptr<web_research::PageCache> cache_;
};

}  // namespace

std::shared_ptr<agent_kernel::WebTools> web_research_tools(
    std::shared_ptr<web_research::WebResearchState> state,
    std::shared_ptr<web_research::PageCache> cache) {
  return std::make_shared<WebResearchTools>(std::move(state), std::move(cache));
}

std::shared_ptr<agent_kernel::McpTools> mcp_client_tools() {
  return std::make_shared<McpClientTools>();
}

std::shared_ptr<agent_kernel::JobRegistry> store_jobs(std::shared_ptr<agent_jobs::Jobs> jobs) {
  return std::make_shared<StoreJobs>(std::move(jobs));
}

std::shared_ptr<agent_kernel::ProjectTools> workbench_project_tools(
    std::shared_ptr<agent_jobs::Jobs> jobs) {
  return std::make_shared<WorkbenchProjectTools>(std::move(jobs));
}

std::shared_ptr<agent_kernel::ProjectFiles> workbench_files() {
  return std::make_shared<WorkbenchFiles>();
}

agent_kernel::ServicesFactory executor_services(std::shared_ptr<agent_jobs::JobStores> stores,
                                                std::shared_ptr<agent_kernel::WebTools> web) {
  return [stores = std::move(stores), web = std::move(web)](const std::filesystem::path& folder)
             -> std::expected<agent_kernel::NativeServices, std::string> {
    auto jobs = stores->open(folder);
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    auto services = agent_kernel::default_services(folder);
    if (!services) return services;
    services->jobs = store_jobs(*jobs);
    services->files = workbench_files();
    services->project = workbench_project_tools(std::move(*jobs));
    services->mcp = mcp_client_tools();
    if (web) services->web = web;
    return services;
  };
}

void kernel_and_jobs_exit_step(AppHandle& app) {
  agent_kernel::kernel_exit_step(app);
  if (auto stores = app.states().get<agent_jobs::JobStores>()) stores->shutdown();
}

}  // namespace zendrik
