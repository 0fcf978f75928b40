/*
 * Starts an MCP server as a child process and brings it through the protocol handshake. A start
 * first takes the lifecycle turn of its id, checks the input, stops the previous instance, spawns
 * the child with piped streams, and then exchanges "initialize" and "notifications/initialized".
 * The resulting connection goes into a new slot that finish_start receives. Handshake failures
 * share one exit that closes the connection and takes it out of the starting state.
 */
#include "mcp/start.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "mcp/stdio.h"
#include "platform/child_command.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/text.h"

namespace zendrik::mcp {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

// How long a failed start waits for the child's last standard-error lines
// once the child is gone.
constexpr auto kStderrSettle = std::chrono::seconds(5);

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// A NUL would cut the text at the spawn; "=" in a name would set another
// variable.
bool bad_characters(const StdioStart& start) {
  if (has_nul(start.command)) return true;
  for (const auto& arg : start.args)
    if (has_nul(arg)) return true;
  if (start.cwd && has_nul(*start.cwd)) return true;
  if (start.env) {
    for (const auto& [name, value] : *start.env) {
      // Only names are barred from holding "="; a value may contain it.
      if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value))
        return true;
    }
  }
  return false;
}

// The default folder is named after the id, so the id must be one plain
// folder name that stays inside "plugin-files".
bool unusable_folder_id(std::string_view id) {
  return id == "." || id == ".." || id.find('/') != std::string_view::npos || has_nul(id);
}

// An empty cwd counts as none given, so it selects the default folder too.
bool uses_default_folder(const StdioStart& start) {
  return !start.cwd || start.cwd->empty();
}

// With blank output the error stays as it is, without a dangling line break.
std::string with_tail(std::string error, StderrTail& tail) {
  const std::string last = tail.last_lines(kStderrTailLines);
  if (platform::is_blank(last)) return error;
  return fmt::format("{}\n{}", error, last);
}

}  // namespace

json::value stdio_config(const StdioStart& start, std::uint64_t timeout_ms) {
  json::array args;
  for (const auto& arg : start.args) args.emplace_back(arg);
  // An env that was not given stays null, while one given without variables becomes an empty
  // object, so the two remain distinct.
  json::value env = nullptr;
  if (start.env) {
    json::object vars;
    for (const auto& [name, value] : *start.env) vars[name] = value;
    env = std::move(vars);
  }
  return json::object{
      {"args", std::move(args)},
      {"command", start.command},
      {"cwd", start.cwd ? json::value(*start.cwd) : json::value(nullptr)},
      {"env", std::move(env)},
      {"framing", start.framing ? json::value(*start.framing) : json::value(nullptr)},
      {"timeoutMs", timeout_ms},
      {"transport", "stdio"},
  };
}

[[nodiscard]] std::expected<StartTurn, std::string> take_start_turn(
    McpState& state, std::string_view id, std::optional<std::uint64_t> timeout_ms) {
  const std::uint64_t timeout = timeout_ms.value_or(kDefaultTimeoutMs);
  if (timeout < kMinTimeoutMs || timeout > kMaxTimeoutMs)
    return std::unexpected(std::string(kTimeoutRange));

  auto lock = lifecycle(state, id);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto held = (*lock)->lock();
  if (!held) return std::unexpected(std::string(kPoisonedText));
  // Tested only once the lock is held: waiting for another start of this id can take a while, and
  // the application may have begun closing meanwhile.
  if (state.closing.load()) return std::unexpected(std::string(kApplicationClosing));
  // The turn carries both the lock object and the guard on it, so the caller owns this id's
  // lifecycle for as long as it keeps the turn.
  return StartTurn{std::move(*lock), std::move(*held), timeout};
}

[[nodiscard]] std::expected<json::value, std::string> mcp_start_server(McpState& state,
                                                                       const StdioStart& start) {
  // Kept in a local until the function returns, so the stop, the spawn, the handshake and
  // finish_start all run under this id's lock.
  auto turn = take_start_turn(state, start.id, start.timeout_ms);
  if (!turn) return std::unexpected(std::move(turn.error()));
  const std::uint64_t timeout_ms = turn->timeout_ms;

  // Bad input is refused before the running instance is touched.
  if (bad_characters(start)) return std::unexpected(std::string(kBadCharacter));
  if (uses_default_folder(start) && unusable_folder_id(start.id))
    return std::unexpected(std::string(kBadFolderId));

  const json::value config = stdio_config(start, timeout_ms);
  // If the old instance cannot be stopped, no new one is started. Once it has stopped, a later
  // failure does not bring it back.
  if (auto stopped = stop_locked(state, start.id); !stopped)
    return std::unexpected(std::move(stopped.error()));

  platform::Command command = platform::command(start.command);
  platform::plugin_env(command);
  // Applied after plugin_env, so the caller's variables are set last.
  if (start.env) {
    for (const auto& [name, value] : *start.env) command.env(name, value);
  }
  command.args(start.args);
  if (!uses_default_folder(start)) {
    command.cwd(*start.cwd);
  } else {
    const auto folder = platform::runtime_data_dir() / "plugin-files" / start.id;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Failing to create the folder does not end the start; the command is then left without a
    // working folder of its own.
    if (!error) command.cwd(folder);
  }
  // Standard input and output carry the protocol, and standard error supplies the lines added to
  // failure texts. The separate process group lets the child and its descendants be signalled
  // together.
  command.set_stdin(platform::Stdio::pipe)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::pipe)
      .new_process_group();

  auto opened = enter_starting(state, [&]() -> std::expected<Connection, std::string> {
    auto child = platform::spawn(command);
    if (!child)
      return std::unexpected(fmt::format("MCP «{}»: не удалось запустить {}: {}", start.id,
                                         start.command, child.error()));
    // Both pipes are checked before the child is moved into the connection, which cannot talk to
    // it without them.
    if (!child->stdout_pipe()) return std::unexpected(std::string("MCP: нет stdout"));
    if (!child->stdin_pipe()) return std::unexpected(std::string("MCP: нет stdin"));
    return StdioConn::start(std::move(*child), parse_framing(start.framing));
  });
  if (!opened) return std::unexpected(std::move(opened.error()));
  Connection conn = std::move(*opened);

  // Closes first, so that the wait for the last standard-error lines concerns a child being shut
  // down. While the application is closing, its own text replaces the error and the wait is
  // skipped.
  auto fail = [&](std::string error, bool tail) -> std::expected<json::value, std::string> {
    conn->close();
    leave_starting(state, conn);
    if (state.closing.load()) return std::unexpected(std::string(kApplicationClosing));
    if (!tail) return std::unexpected(std::move(error));
    conn->stderr_tail().wait_finished(Clock::now() + kStderrSettle);
    return std::unexpected(with_tail(std::move(error), conn->stderr_tail()));
  };

  auto result = conn->request("initialize", initialize_params(), kHandshakeTimeout);
  if (!result) return fail(std::move(result.error()), true);
  auto version = accepted_protocol_version(*result);
  // The server did answer here, so the version error explains itself and no standard-error lines
  // are added.
  if (!version) return fail(std::move(version.error()), false);
  conn->set_protocol_version(std::move(*version));

  // MCP expects this notice after the answer to "initialize" and before ordinary requests, so it
  // precedes handing the slot over.
  conn->notify("notifications/initialized", std::chrono::seconds(5));

  SlotPtr slot = new_slot(state, conn, config, timeout_ms);
  return finish_start(state, start.id, slot, std::move(*result));
}

}  // namespace zendrik::mcp
