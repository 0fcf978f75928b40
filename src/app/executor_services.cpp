#include "app/executor_services.h"

#include <boost/json/value.hpp>

#include "agent_jobs/job_stores.h"
#include "agent_tools/project_files.h"
#include "lib/state_registry.h"
#include "mcp/calls.h"
#include "mcp/state.h"
#include "workbench/folders.h"
#include "workbench/read_file.h"

namespace zendrik {

namespace json = boost::json;
using agent_kernel::NativeOutcome;
using agent_kernel::ToolFailure;
using agent_kernel::ToolOutcome;

namespace {

std::unexpected<ToolFailure> unavailable() {
  return std::unexpected(ToolFailure{std::string(agent_kernel::kToolUnavailableCode), true});
}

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
  [[nodiscard]] ToolOutcome job_status(const json::value&) override { return unavailable(); }
  [[nodiscard]] ToolOutcome job_output(const json::value&) override { return unavailable(); }
  [[nodiscard]] ToolOutcome job_cancel(const json::value&) override { return unavailable(); }
};

std::unexpected<std::string> job_requests_unavailable() {
  return std::unexpected(std::string(agent_kernel::kToolUnavailableCode));
}

// Holds the folder's registry for the launch; the requests that the job
// runner serves are not answered yet.
class StoreJobs final : public agent_kernel::JobRegistry {
 public:
  explicit StoreJobs(std::shared_ptr<agent_jobs::Jobs> jobs) : jobs_(std::move(jobs)) {}
  [[nodiscard]] NativeOutcome list(const json::value&, const std::string&) override {
    return job_requests_unavailable();
  }
  [[nodiscard]] NativeOutcome cancel_run(const json::value&, const std::string&) override {
    return job_requests_unavailable();
  }
  [[nodiscard]] NativeOutcome increase_quota(const json::value&, const std::string&) override {
    return job_requests_unavailable();
  }
  [[nodiscard]] NativeOutcome start(AppHandle*, const json::value&) override {
    return job_requests_unavailable();
  }
  [[nodiscard]] NativeOutcome status(const json::value&) override {
    return job_requests_unavailable();
  }
  [[nodiscard]] NativeOutcome output(const json::value&) override {
    return job_requests_unavailable();
  }
  [[nodiscard]] NativeOutcome cancel(const json::value&) override {
    return job_requests_unavailable();
  }
  // No job runs yet, so there is nothing to stop; the registry outlives the
  // launch for the next one on this folder.
  void shutdown() override {}

 private:
  std::shared_ptr<agent_jobs::Jobs> jobs_;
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

}  // namespace

std::shared_ptr<agent_kernel::McpTools> mcp_client_tools() {
  return std::make_shared<McpClientTools>();
}

std::shared_ptr<agent_kernel::JobRegistry> store_jobs(std::shared_ptr<agent_jobs::Jobs> jobs) {
  return std::make_shared<StoreJobs>(std::move(jobs));
}

std::shared_ptr<agent_kernel::ProjectTools> workbench_project_tools() {
  return std::make_shared<WorkbenchProjectTools>();
}

std::shared_ptr<agent_kernel::ProjectFiles> workbench_files() {
  return std::make_shared<WorkbenchFiles>();
}

agent_kernel::ServicesFactory executor_services(std::shared_ptr<agent_jobs::JobStores> stores) {
  return [stores = std::move(stores)](const std::filesystem::path& folder)
             -> std::expected<agent_kernel::NativeServices, std::string> {
    auto jobs = stores->open(folder);
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    auto services = agent_kernel::default_services(folder);
    if (!services) return services;
    services->jobs = store_jobs(std::move(*jobs));
    services->files = workbench_files();
    services->project = workbench_project_tools();
    services->mcp = mcp_client_tools();
    return services;
  };
}

}  // namespace zendrik
