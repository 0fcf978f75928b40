/*
 * Gathers the registration functions of the separate areas into one AreaHooks value holding three
 * callbacks: one for states, one for commands and one for exit steps. Building the value registers
 * nothing; the work happens when a callback is called with the registry, table or routine it is to
 * fill.
 */
#include "lib/areas.h"
#include "agent_kernel/lab.h"
#include "agent_kernel/register.h"
#include "auth/auth_state.h"
#include "auth/commands.h"
#include "deployment/deployment.h"
#include "dock_icon/dock_icon.h"
#include "edit_menu/edit_menu.h"
#include "flow_http/flow_http.h"
#include "memory_store/commands.h"
#include "relay_proxy/registration.h"
#include "window/commands.h"

namespace zendrik {

AreaHooks all_areas() {
  AreaHooks hooks;
  // States, in the order start-up registers them.
  hooks.register_states = [](StateRegistry& states) {
    agent_kernel_lab::register_states(states);
    agent_kernel::register_states(states);
    states.manage(std::make_shared<auth::AuthState>());
  };
  hooks.register_commands = [](CommandTable& table) {
    memory_store::register_commands(table);
    flow_http::register_commands(table);
    deployment::register_commands(table);
    window::register_commands(table);
    edit_menu::register_commands(table);
    dock_icon::register_commands(table);
    relay_proxy::register_commands(table);
    auth::register_commands(table);
    agent_kernel::register_commands(table);
  };
  // The kernel's steps go in before the lab's, the reverse of the order in which their states are
  // registered above.
  hooks.register_exit_steps = [](ExitRoutine& routine) {
    agent_kernel::register_exit_steps(routine);
    agent_kernel_lab::register_exit_steps(routine);
  };
  return hooks;
}

}  // namespace zendrik
