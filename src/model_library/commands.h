// The model library's commands: discovery and import of other applications'
// models (discovery_commands.cpp), the registry lookup and the remote
// catalogue (registry_commands.cpp).
#pragma once

namespace zendrik {
class CommandTable;
}

namespace zendrik::model_library {

void register_commands(CommandTable& table);

// Each binds its own group of commands; register_commands calls both.
void register_discovery_commands(CommandTable& table);
void register_registry_commands(CommandTable& table);

}  // namespace zendrik::model_library
