#include "runtime_manager/commands.h"

#include "lib/command_table.h"
#include "lib/state_registry.h"
#include "runtime_manager/diagnostics_state.h"
#include "runtime_manager/doctor.h"
#include "runtime_manager/folder_commands.h"
#include "runtime_manager/model_registry.h"
#include "runtime_manager/save_diagnostics.h"
#include "runtime_manager/status.h"

namespace zendrik::runtime_manager {

[[nodiscard]] std::expected<boost::json::value, std::string> runtime_manager_status(
    AppHandle&, RuntimeOptions payload, std::shared_ptr<RuntimeState> state) {
  return runtime_status_impl(*state, payload);
}

[[nodiscard]] std::expected<MachineMemory, std::string> machine_memory_command() {
  return machine_memory();
}

void register_states(StateRegistry& states) {
  states.manage(std::make_shared<RuntimeState>());
  states.manage(std::make_shared<DiagnosticsState>());  // second, right after RuntimeState
}

void register_commands(CommandTable& table) {
  table.async("runtime_manager_status", &runtime_manager_status);
  table.async("machine_memory", &machine_memory_command);
  table.sync("runtime_manager_open_folder", &runtime_manager_open_folder);
  table.sync("runtime_manager_choose_models_dir", &runtime_manager_choose_models_dir);
  table.sync("runtime_manager_choose_import_dir", &runtime_manager_choose_import_dir);
  table.async("runtime_manager_diagnostic_models", &runtime_manager_diagnostic_models);
  table.async("runtime_manager_diagnose", &runtime_manager_diagnose);
  table.async("runtime_manager_save_diagnostics", &runtime_manager_save_diagnostics);
}

}  // namespace zendrik::runtime_manager
