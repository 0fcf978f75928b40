#include "lib/areas.h"

namespace zendrik {

AreaHooks all_areas() {
  AreaHooks hooks;
  // States, in the order start-up registers them.
  hooks.register_states = [](StateRegistry&) {};
  hooks.register_commands = [](CommandTable&) {};
  hooks.register_exit_steps = [](ExitRoutine&) {};
  return hooks;
}

}  // namespace zendrik
