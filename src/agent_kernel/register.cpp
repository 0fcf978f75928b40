#include "agent_kernel/register.h"

#include "agent_kernel/supervisor.h"
#include "lib/app_context.h"
#include "lib/state_registry.h"

namespace zendrik::agent_kernel {

void register_states(StateRegistry& states) {
  states.manage(std::make_shared<AgentKernelState>());
}

void kernel_exit_step(AppHandle& app) {
  if (auto state = app.states().get<AgentKernelState>()) shutdown(*state);
}

}  // namespace zendrik::agent_kernel
