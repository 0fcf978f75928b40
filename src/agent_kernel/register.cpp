#include "agent_kernel/register.h"

#include "agent_kernel/supervisor.h"
#include "lib/exit_routine.h"
#include "lib/state_registry.h"

namespace zendrik::agent_kernel {

void register_states(StateRegistry& states) {
  states.manage(std::make_shared<AgentKernelState>());
}

void register_exit_steps(ExitRoutine& routine) {
  routine.set_step(ExitSlot::Kernel, [](AppHandle& app) {
    if (auto state = app.states().get<AgentKernelState>()) shutdown(*state);
  });
}

}  // namespace zendrik::agent_kernel
