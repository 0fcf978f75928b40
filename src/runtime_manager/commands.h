// The runtime manager's commands and managed state, as start-up registers
// them (lib/areas.cpp).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <boost/json/value.hpp>

#include "lib/app_context.h"
#include "runtime_manager/machine_memory.h"
#include "runtime_manager/options.h"
#include "runtime_manager/runtime_state.h"

namespace zendrik {
class CommandTable;
class StateRegistry;
}  // namespace zendrik

namespace zendrik::runtime_manager {

// runtime_manager_status (async, on the blocking pool): the status object.
[[nodiscard]] std::expected<boost::json::value, std::string> runtime_manager_status(
    AppHandle& app, RuntimeOptions payload, std::shared_ptr<RuntimeState> state);

// machine_memory (async, on the blocking pool).
[[nodiscard]] std::expected<MachineMemory, std::string> machine_memory_command();

void register_states(StateRegistry& states);
void register_commands(CommandTable& table);

}  // namespace zendrik::runtime_manager
