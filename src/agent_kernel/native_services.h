// The services the executor's native requests reach, one interface per
// area, so that each area plugs in its own implementation when it lands:
// the background jobs registry, the project tools, the workbench's file
// reader, the web tools, the MCP client and the public-address guard.
//
// Areas that are not built yet answer "native_tool_unavailable", the code
// that tells the engine nothing ran; none of them ever fakes a success.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "mcp/wire.h"

namespace zendrik {
class AppHandle;
}

namespace zendrik::agent_kernel {

// A JSON result, or an error code (or a sentence, which the reply rules turn
// into "native_executor_error").
using NativeOutcome = std::expected<boost::json::value, std::string>;

inline constexpr std::string_view kToolUnavailableCode = "native_tool_unavailable";

// Why a built-in tool failed, and whether it certainly did not run at all.
struct ToolFailure {
  std::string text;
  bool not_started = false;
};
using ToolOutcome = std::expected<boost::json::value, ToolFailure>;

// The background jobs registry of the engine's private folder.
class JobRegistry {
 public:
  virtual ~JobRegistry() = default;
  [[nodiscard]] virtual NativeOutcome list(const boost::json::value& scope,
                                           const std::string& run_id) = 0;
  [[nodiscard]] virtual NativeOutcome cancel_run(const boost::json::value& scope,
                                                 const std::string& run_id) = 0;
  [[nodiscard]] virtual NativeOutcome increase_quota(const boost::json::value& scope,
                                                     const std::string& run_id) = 0;
  [[nodiscard]] virtual NativeOutcome start(AppHandle* app, const boost::json::value& payload) = 0;
  [[nodiscard]] virtual NativeOutcome status(const boost::json::value& payload) = 0;
  [[nodiscard]] virtual NativeOutcome output(const boost::json::value& payload) = 0;
  [[nodiscard]] virtual NativeOutcome cancel(const boost::json::value& payload) = 0;
  // Stops the registry's running jobs.
  virtual void shutdown() = 0;
};

// The workbench's bounded read of one project file.
class ProjectFiles {
 public:
  virtual ~ProjectFiles() = default;
  [[nodiscard]] virtual NativeOutcome read_file(const std::string& root, const std::string& path,
                                                std::optional<std::uint64_t> start_line,
                                                std::optional<std::uint64_t> line_count) = 0;
};

// The built-in project tools ("zendrik-project").
class ProjectTools {
 public:
  virtual ~ProjectTools() = default;
  [[nodiscard]] virtual ToolOutcome search(const std::string& root, const std::string& query,
                                           const std::optional<std::string>& path) = 0;
  [[nodiscard]] virtual ToolOutcome list_files(const std::string& root,
                                               const std::string& path) = 0;
  [[nodiscard]] virtual ToolOutcome make_dir(const std::string& root, const std::string& path) = 0;
  [[nodiscard]] virtual ToolOutcome job_status(const boost::json::value& payload) = 0;
  [[nodiscard]] virtual ToolOutcome job_output(const boost::json::value& payload) = 0;
  [[nodiscard]] virtual ToolOutcome job_cancel(const boost::json::value& payload) = 0;
};

// The built-in web tools ("zendrik-web").
class WebTools {
 public:
  virtual ~WebTools() = default;
  [[nodiscard]] virtual ToolOutcome search(AppHandle* app, const std::string& query,
                                           std::optional<std::uint64_t> limit,
                                           const std::optional<std::string>& language,
                                           const std::optional<std::string>& browser) = 0;
  [[nodiscard]] virtual ToolOutcome fetch(AppHandle* app, const std::string& url,
                                          std::optional<std::uint64_t> max_chars,
                                          std::optional<std::uint64_t> offset,
                                          const std::optional<std::string>& fingerprint,
                                          const std::optional<std::string>& browser) = 0;
  [[nodiscard]] virtual ToolOutcome browsers(AppHandle* app) = 0;
};

// Which live connection to an MCP server a caller means: the MCP client's
// own record, read with its strict reader.
using McpBinding = mcp::McpBinding;

// A failed MCP tool call: whether it certainly had no effect.
struct McpCallFailure {
  std::string code;
  bool no_effect = false;
};

// The MCP client, as far as the executor's tool calls use it.
class McpTools {
 public:
  virtual ~McpTools() = default;
  // The server's current binding when it runs with the recorded
  // configuration; else why not.
  [[nodiscard]] virtual std::expected<McpBinding, std::string> background_binding(
      AppHandle* app, const std::string& server_id, const McpBinding& recorded) = 0;
  // "tools/call" on the bound connection under the request context.
  [[nodiscard]] virtual std::expected<boost::json::value, McpCallFailure> call_tool(
      AppHandle* app, const std::string& server_id, const std::string& name,
      const boost::json::value& args, const mcp::McpRequestContext& context) = 0;
};

// The public-address check of a URL: the URL as parsed without its
// fragment, or the guard's refusal sentence.
using UrlCheck = std::function<std::expected<std::string, std::string>(std::string_view url)>;

struct NativeServices {
  std::shared_ptr<JobRegistry> jobs;
  std::shared_ptr<ProjectFiles> files;
  std::shared_ptr<ProjectTools> project;
  std::shared_ptr<WebTools> web;
  std::shared_ptr<McpTools> mcp;
  UrlCheck check_url;
};

// Opens the jobs registry of the engine's private folder; its error text
// is the launch's. No jobs area exists yet: the registry answers every
// request "native_tool_unavailable".
[[nodiscard]] std::expected<std::shared_ptr<JobRegistry>, std::string> open_jobs(
    const std::filesystem::path& folder);

// The services of this build for an engine whose private folder is
// `folder`: the jobs registry of open_jobs, the public-HTTP guard, and the
// unavailable stand-ins of the areas not built yet.
[[nodiscard]] std::expected<NativeServices, std::string> default_services(
    const std::filesystem::path& folder);

// Services that are all unavailable (the URL check included); tests replace
// the ones they exercise.
NativeServices unavailable_services();

// What builds a launch's services, given the engine's private folder. The
// composition root hands one to register_states, filling in the areas that
// serve the executor; this area includes none of them.
using ServicesFactory =
    std::function<std::expected<NativeServices, std::string>(const std::filesystem::path& folder)>;

}  // namespace zendrik::agent_kernel
