#include "lib/command_table.h"
#include "model_library/commands.h"

namespace zendrik::model_library {

void register_discovery_commands(CommandTable& /*table*/) {}

}  // namespace zendrik::model_library
