// The "Tool" kind: the built-in project and web tools by name, everything
// else to an MCP server once its recorded binding is confirmed. Tool values
// come back in the shape of an MCP tool result, so the engine treats
// built-in and MCP tools alike.
#include "agent_kernel/native_args.h"
#include "agent_kernel/native_executor.h"
#include "agent_kernel/tool_results.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;
using agent_background::error;
using agent_background::member;
using agent_background::string;
using agent_background::string_member;
using agent_background::unsigned_member;

namespace {

enum class Shape { text, job, plain };

}  // namespace

[[nodiscard]] NativeOutcome NativeExecutor::tool(const json::value& payload) {
  const json::value& route = member(payload, "route");
  auto name = string(route, "name");
  if (!name) return std::unexpected(name.error());
  auto server = string(route, "serverId");
  if (!server) return std::unexpected(server.error());
  const json::value& binding = member(route, "connectionBinding");
  const bool bound = !binding.is_null();
  const json::value& args = member(payload, "args");

  std::optional<ToolOutcome> outcome;
  Shape shape = Shape::text;
  if (*server == "zendrik-project") {
    ProjectTools& project = *services_.project;
    if (*name == "project_search" || *name == "project_list_files" || *name == "project_make_dir") {
      auto root = string(payload, "root");
      if (!root) return std::unexpected(root.error());
      if (*name == "project_search") {
        auto query = string(args, "query");
        if (!query) return std::unexpected(query.error());
        outcome = project.search(*root, *query, string_member(args, "path"));
      } else if (*name == "project_list_files") {
        outcome = project.list_files(*root, string_member(args, "path").value_or(""));
      } else {
        auto path = string(args, "path");
        if (!path) return std::unexpected(path.error());
        outcome = project.make_dir(*root, *path);
        // A directory that may or may not have been made: unless the tool
        // certainly did not run, the engine must not assume either.
        if (!*outcome && !outcome->error().not_started) return error("native_tool_effect_unknown");
      }
    } else if (*name == "project_job_status") {
      outcome = project.job_status(payload), shape = Shape::job;
    } else if (*name == "project_job_output") {
      outcome = project.job_output(payload);
    } else if (*name == "project_job_cancel") {
      outcome = project.job_cancel(payload), shape = Shape::job;
    }
  } else if (*server == "zendrik-web") {
    WebTools& web = *services_.web;
    shape = Shape::plain;
    if (*name == "web_search") {
      auto query = string(args, "query");
      if (!query) return std::unexpected(query.error());
      outcome = web.search(app_, *query, unsigned_member(args, "limit"),
                           string_member(args, "language"), string_member(args, "browser"));
    } else if (*name == "web_fetch") {
      auto url = string(args, "url");
      if (!url) return std::unexpected(url.error());
      outcome =
          web.fetch(app_, *url, unsigned_member(args, "max_chars"), unsigned_member(args, "offset"),
                    string_member(args, "fingerprint"), string_member(args, "browser"));
    } else if (*name == "web_browsers") {
      outcome = web.browsers(app_);
    }
  }

  if (outcome) {
    if (!*outcome) {
      if (bound) return std::unexpected(outcome->error().text);
      return tool_error_result(outcome->error().text);
    }
    switch (shape) {
      case Shape::text: return tool_text_result(**outcome);
      case Shape::job: return tool_structured_result(**outcome, json::object{{"job", **outcome}});
      case Shape::plain: return tool_structured_result(**outcome, **outcome);
    }
  }

  // Any other tool is an MCP server's.
  if (!bound) return tool_error_result(kToolUnavailableCode);
  auto recorded = JsonType<McpBinding>::read(binding);
  if (!recorded) return error(agent_background::kInvalidRequest);
  auto current = services_.mcp->background_binding(app_, *server, *recorded);
  if (!current) return error("native_tool_not_started");
  json::object context;
  context["scope"] = member(payload, "scope");
  context["chatId"] = member(payload, "chatId");
  context["runId"] = member(payload, "runId");
  context["operationId"] = member(payload, "operationId");
  context["connectionBinding"] = mcp::binding_json(*current);
  // The MCP client's own reader: the engine's context has its exact shape.
  auto checked = JsonType<mcp::McpRequestContext>::read(context);
  if (!checked) return error(agent_background::kInvalidRequest);
  auto result = services_.mcp->call_tool(app_, *server, *name, args, *checked);
  if (!result)
    return error(result.error().no_effect ? "native_tool_not_started"
                                          : "native_tool_effect_unknown");
  return std::move(*result);
}

}  // namespace zendrik::agent_kernel
