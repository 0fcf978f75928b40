/*
 * Fills the caller's command table, discovery commands first, then registry commands.
 */
#include "model_library/commands.h"

namespace zendrik::model_library {

void register_commands(CommandTable& table) {
  register_discovery_commands(table);
  register_registry_commands(table);
}

}  // namespace zendrik::model_library
