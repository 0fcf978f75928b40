// The MCP area's place in the application: its state, its commands and its
// step of the exit routine.
#pragma once

#include "lib/app_context.h"
#include "lib/command_table.h"
#include "lib/state_registry.h"

namespace zendrik::mcp {

inline constexpr std::string_view kChooseServerFileTitle = "Выберите файл MCP-сервера";

void register_states(StateRegistry& states);
// The desktop's file chooser for a server's program, opened in HOME (or the
// current folder when HOME is unset or empty). The chosen path as text with
// invalid UTF-8 replaced; "" when the user cancels.
std::string mcp_choose_server_file(AppHandle& app);
void register_commands(CommandTable& table);
// Closes every MCP connection; later starts are refused.
void mcp_exit_step(AppHandle& app);

}  // namespace zendrik::mcp
