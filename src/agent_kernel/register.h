// The kernel host's place in start-up and exit.
#pragma once

#include "agent_kernel/native_services.h"

namespace zendrik {
class StateRegistry;
class AppHandle;
class CommandTable;
}  // namespace zendrik

namespace zendrik::agent_kernel {

// Registers AgentKernelState, whose launches build their executor's
// services with `services` (default_services when empty).
void register_states(StateRegistry& states, ServicesFactory services = {});
// The first exit step: the engine is stopped before anything else.
void kernel_exit_step(AppHandle& app);
// Binds agent_kernel_request, agent_kernel_status, agent_kernel_diagnostics
// and the two lab commands (kernel_commands.cpp).
void register_commands(CommandTable& table);

}  // namespace zendrik::agent_kernel
