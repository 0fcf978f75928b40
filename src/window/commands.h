// The seven window commands, on the caller's window.
#pragma once

#include "lib/command_table.h"

namespace zendrik::window {

void register_commands(CommandTable& table);

}  // namespace zendrik::window
