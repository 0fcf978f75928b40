#include "lib/areas.h"
#include "flow_http/flow_http.h"
#include "memory_store/commands.h"

namespace zendrik {

AreaHooks all_areas() {
  AreaHooks hooks;
  // States, in the order start-up registers them.
  hooks.register_states = [](StateRegistry&) {};
  hooks.register_commands = [](CommandTable& table) {
    memory_store::register_commands(table);
    flow_http::register_commands(table);
  };
  hooks.register_exit_steps = [](ExitRoutine&) {};
  return hooks;
}

}  // namespace zendrik
