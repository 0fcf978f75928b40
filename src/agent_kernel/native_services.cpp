/*
 * Builds the set of services through which the executor reaches jobs, files, tools and the URL
 * check. unavailable_services() fills the set with objects that refuse each request with an error,
 * and default_services() starts from it, then puts in the registry from open_jobs() and the real
 * URL check. Callers therefore get a refusal as an ordinary outcome and need no null checks on the
 * service pointers. The refusing classes hold no state, so their calls need no order or locking.
 */
#include "agent_kernel/native_services.h"

#include "public_http/public_http.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;

namespace {

// Returned as a bare std::unexpected, so it converts to any std::expected whose error is a string,
// whatever the result type.
std::unexpected<std::string> unavailable() {
  return std::unexpected(std::string(kToolUnavailableCode));
}

// The same code in the error type of the tool interfaces, which carries a flag beside the text.
std::unexpected<ToolFailure> tool_unavailable() {
  return std::unexpected(ToolFailure{std::string(kToolUnavailableCode), true});
}

// The arguments are unnamed and never looked at, so a malformed request gets the same code as a
// good one. The caller's own checks still come first: a "Jobs" request without "runId" fails in
// the executor before list() is reached.
class UnavailableJobs final : public JobRegistry {
 public:
  [[nodiscard]] NativeOutcome list(const json::value&, const std::string&) override {
    return unavailable();
  }
  [[nodiscard]] NativeOutcome cancel_run(const json::value&, const std::string&) override {
    return unavailable();
  }
  [[nodiscard]] NativeOutcome increase_quota(const json::value&, const std::string&) override {
    return unavailable();
  }
  [[nodiscard]] NativeOutcome start(AppHandle*, const json::value&) override {
    return unavailable();
  }
  [[nodiscard]] NativeOutcome status(const json::value&) override { return unavailable(); }
  [[nodiscard]] NativeOutcome output(const json::value&) override { return unavailable(); }
  [[nodiscard]] NativeOutcome cancel(const json::value&) override { return unavailable(); }
  // There are no jobs to stop, but the executor's shutdown() calls this each time, so it must be
  // harmless to repeat.
  void shutdown() override {}
};

class UnavailableFiles final : public ProjectFiles {
 public:
  // The executor has already required a non-empty root and path by the time this refuses.
  [[nodiscard]] NativeOutcome read_file(const std::string&, const std::string&,
                                        std::optional<std::uint64_t>,
                                        std::optional<std::uint64_t>) override {
    return unavailable();
  }
};

// The job methods here are separate from those of JobRegistry: they answer with a ToolOutcome, so
// replacing the registry alone does not change them.
class UnavailableProjectTools final : public ProjectTools {
 public:
  [[nodiscard]] ToolOutcome search(const std::string&, const std::string&,
                                   const std::optional<std::string>&) override {
    return tool_unavailable();
  }
  [[nodiscard]] ToolOutcome list_files(const std::string&, const std::string&) override {
    return tool_unavailable();
  }
  [[nodiscard]] ToolOutcome make_dir(const std::string&, const std::string&) override {
    return tool_unavailable();
  }
  [[nodiscard]] ToolOutcome job_status(const json::value&) override { return tool_unavailable(); }
  [[nodiscard]] ToolOutcome job_output(const json::value&) override { return tool_unavailable(); }
  [[nodiscard]] ToolOutcome job_cancel(const json::value&) override { return tool_unavailable(); }
};

class UnavailableWebTools final : public WebTools {
 public:
  [[nodiscard]] ToolOutcome search(AppHandle*, const std::string&, std::optional<std::uint64_t>,
                                   const std::optional<std::string>&,
                                   const std::optional<std::string>&) override {
    return tool_unavailable();
  }
  [[nodiscard]] ToolOutcome fetch(AppHandle*, const std::string&, std::optional<std::uint64_t>,
                                  std::optional<std::uint64_t>, const std::optional<std::string>&,
                                  const std::optional<std::string>&) override {
    return tool_unavailable();
  }
  [[nodiscard]] ToolOutcome browsers(AppHandle*) override { return tool_unavailable(); }
};

// No MCP client yet: no server can be bound, and nothing is ever sent.
class UnavailableMcp final : public McpTools {
 public:
  // The error of a binding is a plain sentence, while call_tool() below fails with the shared code
  // inside its own failure type.
  [[nodiscard]] std::expected<McpBinding, std::string> background_binding(
      AppHandle*, const std::string&, const McpBinding&) override {
    return std::unexpected(std::string("MCP client unavailable"));
  }
  [[nodiscard]] std::expected<json::value, McpCallFailure> call_tool(
      AppHandle*, const std::string&, const std::string&, const json::value&,
      const mcp::McpRequestContext&) override {
    return std::unexpected(McpCallFailure{std::string(kToolUnavailableCode), true});
  }
};

// Hands back the URL held by the checked target, not the argument, so the caller goes on with
// exactly what the check accepted. A refusal keeps the reason given by the check.
[[nodiscard]] std::expected<std::string, std::string> guarded_url(std::string_view url) {
  auto target = public_http::check_public_target(url);
  if (!target) return std::unexpected(target.error());
  return std::move(target->url);
}

}  // namespace

// The folder is unused and the call succeeds whenever the allocation does; the error type is there
// for a registry that can fail to open.
[[nodiscard]] std::expected<std::shared_ptr<JobRegistry>, std::string> open_jobs(
    const std::filesystem::path&) {
  return std::make_shared<UnavailableJobs>();
}

// The executor dereferences `jobs` and `files` and calls `check_url` without testing them, so a
// member added to the services needs a refusing value here too.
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

// The registry is opened first, so a failure returns before anything else is built, and
// NativeExecutor::create() then fails with the same text.
[[nodiscard]] std::expected<NativeServices, std::string> default_services(
    const std::filesystem::path& folder) {
  auto jobs = open_jobs(folder);
  if (!jobs) return std::unexpected(jobs.error());
  NativeServices services = unavailable_services();
  // Only these two members are replaced; files, project, web and MCP keep refusing. For example,
  // "ResearchCheckUrl" is really checked, while "ProjectRead" with valid arguments gets the
  // unavailable code.
  services.jobs = std::move(*jobs);
  services.check_url = guarded_url;
  return services;
}

}  // namespace zendrik::agent_kernel
