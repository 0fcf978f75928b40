// The MCP area's place in the application: its state, its commands and its
// step of the exit routine.
#pragma once

#include "lib/app_context.h"
#include "lib/command_table.h"
#include "lib/state_registry.h"

namespace zendrik::mcp {

void register_states(StateRegistry& states);
void register_commands(CommandTable& table);
// Closes every MCP connection; later starts are refused.
void mcp_exit_step(AppHandle& app);

}  // namespace zendrik::mcp
