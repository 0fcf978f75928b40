// The seven window commands, on the caller's window, and the window modes'
// state they keep.
#pragma once

#include "lib/command_table.h"

namespace zendrik {
class StateRegistry;
}

namespace zendrik::window {

// Registers WindowModeState (window_modes.h).
void register_states(StateRegistry& states);
void register_commands(CommandTable& table);

}  // namespace zendrik::window
