#include "mcp/commands.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "mcp/start.h"
#include "mcp/state.h"
#include "mcp/wire.h"

namespace zendrik::mcp {

namespace json = boost::json;

void register_states(StateRegistry& states) {
  states.manage(std::make_shared<McpState>());
}

void register_commands(CommandTable& table) {
  table.async(
      "mcp_start_server",
      [](std::string id, std::string command, std::vector<std::string> args,
         std::optional<std::map<std::string, std::string>> env, std::optional<std::string> cwd,
         std::optional<std::string> framing, std::optional<std::uint64_t> timeout_ms,
         std::shared_ptr<McpState> state) -> std::expected<json::value, std::string> {
        return mcp_start_server(
            *state, StdioStart{std::move(id), std::move(command), std::move(args), std::move(env),
                               std::move(cwd), std::move(framing), timeout_ms});
      });
  table.async("mcp_stop_server",
              [](std::string id, std::optional<McpBinding> binding,
                 std::shared_ptr<McpState> state) -> std::expected<void, std::string> {
                return mcp_stop_server(*state, id, binding);
              });
  table.sync(
      "mcp_running_servers",
      [](std::shared_ptr<McpState> state) -> std::expected<std::vector<std::string>, std::string> {
        return mcp_running_servers(*state);
      });
}

void mcp_exit_step(AppHandle& app) {
  if (auto state = app.states().get<McpState>()) shutdown_all(*state);
}

}  // namespace zendrik::mcp
