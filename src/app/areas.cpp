/*
 * Builds the three hooks through which the application's areas join start-up and exit: one
 * registers shared states, one fills the command table, one installs exit steps. Nothing is
 * registered while the hooks are being built; each does its work when it is called with its
 * registry, table or routine. The order of the states matters, because the kernel's services are
 * put together from states registered before it. The order of the exit steps comes from their
 * slots instead.
 */
#include "app/areas.h"

#include "agent_jobs/job_stores.h"
#include "agent_kernel/lab.h"
#include "agent_kernel/register.h"
#include "agent_tools/commands.h"
#include "agent_tools/permits.h"
#include "app/executor_services.h"
#include "app/exit_slots.h"
#include "auth/account_commands.h"
#include "auth/auth_state.h"
#include "auth/commands.h"
#include "auth/sign_in_commands.h"
#include "deployment/deployment.h"
#include "desktop/desktop_state.h"
#include "desktop/dictation.h"
#include "desktop/keep_awake.h"
#include "desktop/settings_commands.h"
#include "desktop/shortcut_commands.h"
#include "desktop/webview_error_log.h"
#include "dock_icon/dock_icon.h"
#include "edit_menu/edit_menu.h"
#include "flow_http/flow_http.h"
#include "giga_proxy/proxy.h"
#include "mcp/commands.h"
#include "memory_store/commands.h"
#include "model_call_log/writer.h"
#include "model_library/commands.h"
#include "opener/open_commands.h"
#include "relay_proxy/registration.h"
#include "response_notifications/commands.h"
#include "run_reports/commands.h"
#include "runtime_manager/commands.h"
#include "runtime_manager/control_commands.h"
#include "runtime_manager/install_commands.h"
#include "telemetry/send.h"
#include "web_research/commands.h"
#include "web_research/page_cache.h"
#include "web_research/state.h"
#include "window/commands.h"
#include "workbench/commands.h"
#include "workbench/terminal.h"
#include "workbench/test_runner.h"

namespace zendrik {

// The hooks capture nothing, so they stay valid after this function returns.
AreaHooks all_areas() {
  AreaHooks hooks;
  // States, in the order start-up registers them.
  hooks.register_states = [](StateRegistry& states) {
    runtime_manager::register_states(states);  // RuntimeState comes first
    agent_kernel_lab::register_states(states);
    agent_jobs::register_states(states);
    // Before the kernel: the executor's web tools share its page cache and
    // state with the interface's web commands.
    web_research::register_states(states);
    // The factory made here keeps the JobStores pointer and opens a folder's job registry through
    // it at each launch, so agent_jobs has to register first. The web tools are made once, here,
    // and every launch shares them. The services of a folder are built only when the kernel calls
    // the factory.
    agent_kernel::register_states(
        states, executor_services(states.get<agent_jobs::JobStores>(),
                                  web_research_tools(states.get<web_research::WebResearchState>(),
                                                     states.get<web_research::PageCache>())));
    agent_tools::register_states(states);
    // These three states are created here directly instead of by a function of their area.
    states.manage(std::make_shared<desktop::DesktopState>());
    states.manage(std::make_shared<desktop::DictationState>());
    states.manage(std::make_shared<auth::AuthState>());
    relay_proxy::register_states(states);
    giga_proxy::register_states(states);
    memory_store::register_states(states);
    window::register_states(states);
    // May follow the kernel: its MCP tools look up McpState through the application handle at each
    // call, not when they are made.
    mcp::register_states(states);
    model_call_log::register_states(states);
    run_reports::register_states(states);
    workbench::register_states(states);
  };
  // An area may fill the table through several functions, as auth and runtime_manager do with
  // three each. A new one must be called here too, or this hook leaves its commands out. Having
  // states and having commands are independent: model_call_log appears only above, flow_http only
  // here.
  hooks.register_commands = [](CommandTable& table) {
    memory_store::register_commands(table);
    flow_http::register_commands(table);
    deployment::register_commands(table);
    window::register_commands(table);
    edit_menu::register_commands(table);
    dock_icon::register_commands(table);
    relay_proxy::register_commands(table);
    auth::register_commands(table);
    auth::register_sign_in_commands(table);
    auth::register_account_commands(table);
    agent_kernel::register_commands(table);
    desktop::register_settings_commands(table);
    giga_proxy::register_commands(table);
    desktop::register_keep_awake_commands(table);
    opener::register_open_commands(table);
    desktop::register_shortcut_commands(table);
    desktop::register_webview_error_log_commands(table);
    desktop::register_dictation_commands(table);
    runtime_manager::register_commands(table);
    runtime_manager::register_control_commands(table);
    runtime_manager::register_install_commands(table);
    workbench::register_commands(table);
    mcp::register_commands(table);
    run_reports::register_commands(table);
    response_notifications::register_commands(table);
    agent_tools::register_commands(table);
    telemetry::register_commands(table);
    model_library::register_commands(table);
    web_research::register_commands(table);
  };
  // ExitSlot fixes when a step runs, so moving these lines does not change the exit order.
  // DesignMcp, DesignEditor, LocalMcp and Codex get no step here.
  hooks.register_exit_steps = [](ExitRoutine& routine) {
    // One step for two areas: it stops the kernel first and then shuts down the job stores, the
    // same JobStores state that the launch factory uses.
    routine.set_step(ExitSlot::Kernel, kernel_and_jobs_exit_step);
    routine.set_step(ExitSlot::Lab, agent_kernel_lab::lab_exit_step);
    routine.set_step(ExitSlot::RuntimeTree, runtime_manager::runtime_exit_step);
    routine.set_step(ExitSlot::KeepAwake, desktop::keep_awake_exit_step);
    routine.set_step(ExitSlot::Mcp, mcp::mcp_exit_step);
    routine.set_step(ExitSlot::Workbench, workbench::shutdown);
    routine.set_step(ExitSlot::TestRunner, workbench::test_runner::shutdown);
  };
  return hooks;
}

}  // namespace zendrik
