/*
 * Adapts the project tools to the command table: each handler passes its arguments on to the code
 * that does the work and turns the outcome into a string or a JSON value, with errors handed back
 * as text. The two authorize handlers pass the caller through the kernel's gate before a permit is
 * issued. The permit for a command is an optional argument of the later run call, which shares the
 * AgentCommandAccessState type with the handler that issued it.
 */
#include "agent_tools/commands.h"

#include <boost/json/value.hpp>

#include <memory>

#include "agent_kernel/gate.h"
#include "agent_tools/permits.h"
#include "agent_tools/project_files.h"
#include "agent_tools/runner.h"
#include "lib/command_table.h"

namespace zendrik::agent_tools {

namespace json = boost::json;

namespace {

[[nodiscard]] std::expected<std::string, std::string> project_authorize_command(
    AppHandle&, const Caller& caller, const std::string& path, const std::string& command,
    std::optional<std::uint64_t> timeout, const std::shared_ptr<AgentCommandAccessState>& state) {
  // The gate comes first, so a refused caller never reaches issue and no permit is made for it.
  if (auto admitted = agent_kernel::authorize(caller); !admitted)
    return std::unexpected(std::move(admitted.error()));
  return state->issue(path, command, timeout);
}

[[nodiscard]] std::expected<std::string, std::string> project_authorize_job(
    AppHandle& app, const Caller& caller, const json::value& request) {
  if (auto admitted = agent_kernel::authorize(caller); !admitted)
    return std::unexpected(std::move(admitted.error()));
  // Unlike the command state, which arrives as an argument, the job state is looked up at call
  // time, and its absence becomes an ordinary error text.
  auto state = app.states().get<AgentJobState>();
  if (!state) return std::unexpected(std::string(text::kJobPermissionUnavailable));
  return state->issue(request);
}

// Runs on the blocking pool's thread that serves the call, which outlives
// the command.
[[nodiscard]] std::expected<json::value, std::string> run_command(
    AppHandle&, const Caller& caller, const std::shared_ptr<AgentCommandAccessState>& state,
    const std::string& path, const std::string& command, std::optional<std::uint64_t> timeout,
    const std::optional<std::string>& permit) {
  // The caller and the permit go on together with the path, command and timeout, all unchanged, so
  // project_run_command sees the request exactly as it was made.
  auto ran = project_run_command(caller, *state, path, command, timeout, permit);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return json::value(std::move(*ran));
}

[[nodiscard]] std::expected<json::value, std::string> search(
    const std::string& path, const std::string& query,
    const std::optional<std::string>& subfolder) {
  auto found = project_search(path, query, subfolder);
  if (!found) return std::unexpected(std::move(found.error()));
  return json::value(std::move(*found));
}

[[nodiscard]] std::expected<json::value, std::string> edit_file(const std::string& path,
                                                                const std::string& relative,
                                                                const std::string& old_text,
                                                                const std::string& new_text,
                                                                std::optional<bool> replace_all) {
  // A missing replace_all means false, so a fragment that occurs more than once is refused rather
  // than replaced everywhere.
  auto edited = project_edit_file(path, relative, old_text, new_text, replace_all.value_or(false));
  if (!edited) return std::unexpected(std::move(edited.error()));
  return json::value(std::move(*edited));
}

}  // namespace

// The names are what callers use, so renaming one breaks them. The two authorize handlers are
// registered as sync; running, searching and editing, which may take long, are async.
void register_commands(CommandTable& table) {
  table.sync("project_authorize_command", &project_authorize_command);
  table.sync("project_authorize_job", &project_authorize_job);
  table.async("project_run_command", &run_command);
  table.async("project_search", &search);
  table.async("project_edit_file", &edit_file);
}

}  // namespace zendrik::agent_tools
