/*
 * Admits the caller first in every command, then answers from the engine, the status, the
 * diagnostics log or the lab. A request goes through gate, payload check, visibility lookup and
 * forward in that order, and the first refusal is returned as its error text. The visibility
 * lookup asks the main thread and waits a bounded time for the answer. The lab commands use the
 * second gate with this build's development URL, and register_commands binds all five commands to
 * the names they are called by.
 */
#include "agent_kernel/kernel_commands.h"

#include <chrono>
#include <future>

#include <boost/json/object.hpp>

#include "agent_kernel/gate.h"
#include "agent_kernel/register.h"
#include "agent_kernel/status.h"
#include "agent_kernel/validate.h"
#include "lib/command_table.h"
#include "window/window_host.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;

namespace {

// How long a request waits for the main thread to say whether the window is
// shown before it counts it as hidden.
constexpr std::chrono::seconds kVisibilityWait{1};

}  // namespace

bool window_visible(const std::string& label) {
  window::WindowHost* host = window::window_host();
  if (!host) return false;
  // The promise is shared because the main thread may run the task after the wait below has given
  // up; a local one would then be written to after its end.
  auto answer = std::make_shared<std::promise<bool>>();
  auto visible = answer->get_future();
  host->on_main([host, label, answer] {
    const auto w = host->find(label);
    // A missing window and a failed visibility query both end as false.
    const auto shown = w ? w->is_visible() : window::Result<bool>(false);
    answer->set_value(shown.value_or(false));
  });
  if (visible.wait_for(kVisibilityWait) != std::future_status::ready) return false;
  return visible.get();
}

[[nodiscard]] std::expected<json::value, std::string> agent_kernel_request(
    AppHandle& app, const Caller& caller, json::value payload,
    const std::shared_ptr<AgentKernelState>& state) {
  if (auto admitted = authorize(caller); !admitted) return std::unexpected(admitted.error());
  if (auto valid = validate(payload); !valid) return std::unexpected(valid.error());
  // The engine learns from the shell, not from the page, whether a user can
  // see the window: the interface's value is replaced.
  auto& object = payload.get_object();
  // Needs an object with a string "command", so it must stay after validate. Payloads of other
  // commands are forwarded unchanged.
  if (object.at("command").get_string() == "Work")
    object["uiAvailable"] = window_visible(caller.window_label);
  return forward(*state, &app, payload);
}

[[nodiscard]] std::expected<json::value, std::string> agent_kernel_status(AppHandle&,
                                                                          const Caller& caller) {
  if (auto admitted = authorize(caller); !admitted) return std::unexpected(admitted.error());
  return agent_kernel::agent_kernel_status();
}

[[nodiscard]] std::expected<json::value, std::string> agent_kernel_diagnostics(
    AppHandle&, const Caller& caller, const json::value& record,
    const std::shared_ptr<model_call_log::LogState>& log) {
  if (auto admitted = authorize(caller); !admitted) return std::unexpected(admitted.error());
  return agent_kernel::agent_kernel_diagnostics(*log, record);
}

void register_commands(CommandTable& table) {
  table.async("agent_kernel_request", &agent_kernel_request);
  // This name and agent_kernel_diagnostics are overloaded, so their address alone would be
  // ambiguous; the lambda picks the overload that gates the caller.
  table.async("agent_kernel_status", [](AppHandle& app, const Caller& caller) {
    return agent_kernel_status(app, caller);
  });
  table.async("agent_kernel_diagnostics",
              [](AppHandle& app, const Caller& caller, const json::value& record,
                 const std::shared_ptr<model_call_log::LogState>& log) {
                return agent_kernel_diagnostics(app, caller, record, log);
              });
  table.async("agent_kernel_lab_request", &agent_kernel_lab::agent_kernel_lab_request);
  table.async("agent_kernel_lab_status", &agent_kernel_lab::agent_kernel_lab_status);
}

}  // namespace zendrik::agent_kernel

namespace zendrik::agent_kernel_lab {

namespace json = boost::json;

[[nodiscard]] std::expected<json::value, std::string> agent_kernel_lab_request(
    AppHandle&, const Caller& caller, const json::value&,
    const std::shared_ptr<AgentKernelLabState>&) {
  if (auto admitted = authorize(caller, configured_development_url()); !admitted)
    return std::unexpected(admitted.error());
  // Only an admitted caller gets this text; a refused one gets the gate's. Payload and state are
  // ignored.
  return std::unexpected(std::string(kDisabledText));
}

[[nodiscard]] std::expected<json::value, std::string> agent_kernel_lab_status(
    AppHandle&, const Caller& caller, const std::shared_ptr<AgentKernelLabState>& state) {
  if (auto admitted = authorize(caller, configured_development_url()); !admitted)
    return std::unexpected(admitted.error());
  return status(*state);
}

}  // namespace zendrik::agent_kernel_lab
