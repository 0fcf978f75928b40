/*
 * Stores the services factory in a shared state that engine launches draw on, and at exit shuts
 * that state down when one was registered.
 */
#include "agent_kernel/register.h"

#include "agent_kernel/supervisor.h"
#include "lib/app_context.h"
#include "lib/state_registry.h"

namespace zendrik::agent_kernel {

void register_states(StateRegistry& states, ServicesFactory services) {
  auto state = std::make_shared<AgentKernelState>();
  state->services = std::move(services);
  states.manage(std::move(state));
}

void kernel_exit_step(AppHandle& app) {
  if (auto state = app.states().get<AgentKernelState>()) shutdown(*state);
}

}  // namespace zendrik::agent_kernel
