#include "agent_kernel/native_services.h"

#include "public_http/public_http.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;

namespace {

std::unexpected<std::string> unavailable() {
  return std::unexpected(std::string(kToolUnavailableCode));
}

std::unexpected<ToolFailure> tool_unavailable() {
  return std::unexpected(ToolFailure{std::string(kToolUnavailableCode), true});
}

class UnavailableJobs final : public JobRegistry {
 public:
  NativeOutcome list(const json::value&, const std::string&) override { return unavailable(); }
  NativeOutcome cancel_run(const json::value&, const std::string&) override {
    return unavailable();
  }
  NativeOutcome increase_quota(const json::value&, const std::string&) override {
    return unavailable();
  }
  NativeOutcome start(AppHandle*, const json::value&) override { return unavailable(); }
  NativeOutcome status(const json::value&) override { return unavailable(); }
  NativeOutcome output(const json::value&) override { return unavailable(); }
  NativeOutcome cancel(const json::value&) override { return unavailable(); }
  void shutdown() override {}
};

class UnavailableFiles final : public ProjectFiles {
 public:
  NativeOutcome read_file(const std::string&, const std::string&, std::optional<std::uint64_t>,
                          std::optional<std::uint64_t>) override {
    return unavailable();
  }
};

class UnavailableProjectTools final : public ProjectTools {
 public:
  ToolOutcome search(const std::string&, const std::string&,
                     const std::optional<std::string>&) override {
    return tool_unavailable();
  }
  ToolOutcome list_files(const std::string&, const std::string&) override {
    return tool_unavailable();
  }
  ToolOutcome make_dir(const std::string&, const std::string&) override {
    return tool_unavailable();
  }
  ToolOutcome job_status(const json::value&) override { return tool_unavailable(); }
  ToolOutcome job_output(const json::value&) override { return tool_unavailable(); }
  ToolOutcome job_cancel(const json::value&) override { return tool_unavailable(); }
};

class UnavailableWebTools final : public WebTools {
 public:
  ToolOutcome search(AppHandle*, const std::string&, std::optional<std::uint64_t>,
                     const std::optional<std::string>&,
                     const std::optional<std::string>&) override {
    return tool_unavailable();
  }
  ToolOutcome fetch(AppHandle*, const std::string&, std::optional<std::uint64_t>,
                    std::optional<std::uint64_t>, const std::optional<std::string>&,
                    const std::optional<std::string>&) override {
    return tool_unavailable();
  }
  ToolOutcome browsers(AppHandle*) override { return tool_unavailable(); }
};

// No MCP client yet: no server can be bound, and nothing is ever sent.
class UnavailableMcp final : public McpTools {
 public:
  std::expected<McpBinding, std::string> background_binding(AppHandle*, const std::string&,
                                                            const McpBinding&) override {
    return std::unexpected(std::string("MCP client unavailable"));
  }
  std::expected<json::value, McpCallFailure> call_tool(AppHandle*, const std::string&,
                                                       const std::string&, const json::value&,
                                                       const json::object&) override {
    return std::unexpected(McpCallFailure{std::string(kToolUnavailableCode), true});
  }
};

std::expected<std::string, std::string> guarded_url(std::string_view url) {
  auto target = public_http::check_public_target(url);
  if (!target) return std::unexpected(target.error());
  return std::move(target->url);
}

}  // namespace

std::expected<std::shared_ptr<JobRegistry>, std::string> open_jobs(const std::filesystem::path&) {
  return std::make_shared<UnavailableJobs>();
}

NativeServices unavailable_services() {
  NativeServices services;
  services.jobs = std::make_shared<UnavailableJobs>();
  services.files = std::make_shared<UnavailableFiles>();
  services.project = std::make_shared<UnavailableProjectTools>();
  services.web = std::make_shared<UnavailableWebTools>();
  services.mcp = std::make_shared<UnavailableMcp>();
  services.check_url = [](std::string_view) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string(kToolUnavailableCode));
  };
  return services;
}

std::expected<NativeServices, std::string> default_services(const std::filesystem::path& folder) {
  auto jobs = open_jobs(folder);
  if (!jobs) return std::unexpected(jobs.error());
  NativeServices services = unavailable_services();
  services.jobs = std::move(*jobs);
  services.check_url = guarded_url;
  return services;
}

}  // namespace zendrik::agent_kernel
