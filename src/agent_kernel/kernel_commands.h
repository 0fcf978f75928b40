// The five kernel commands of the interface, as the command table calls
// them: each gates its caller first. agent_kernel_request then checks the
// payload, sets "uiAvailable" of a "Work" payload from the main window's
// visibility and forwards it to the engine.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <boost/json/value.hpp>

#include "agent_kernel/lab.h"
#include "agent_kernel/supervisor.h"
#include "lib/app_context.h"
#include "model_call_log/writer.h"

namespace zendrik::agent_kernel {

// Whether the window of that label is shown, asked on the main thread
// through the shell's window host; false when there is no host or window,
// or when the main thread does not answer within a second.
bool window_visible(const std::string& label);

[[nodiscard]] std::expected<boost::json::value, std::string> agent_kernel_request(
    AppHandle& app, const Caller& caller, boost::json::value payload,
    const std::shared_ptr<AgentKernelState>& state);
[[nodiscard]] std::expected<boost::json::value, std::string> agent_kernel_status(
    AppHandle& app, const Caller& caller);
[[nodiscard]] std::expected<boost::json::value, std::string> agent_kernel_diagnostics(
    AppHandle& app, const Caller& caller, const boost::json::value& record,
    const std::shared_ptr<model_call_log::LogState>& log);

}  // namespace zendrik::agent_kernel

namespace zendrik::agent_kernel_lab {

[[nodiscard]] std::expected<boost::json::value, std::string> agent_kernel_lab_request(
    AppHandle& app, const Caller& caller, const boost::json::value& payload,
    const std::shared_ptr<AgentKernelLabState>& state);
[[nodiscard]] std::expected<boost::json::value, std::string> agent_kernel_lab_status(
    AppHandle& app, const Caller& caller, const std::shared_ptr<AgentKernelLabState>& state);

}  // namespace zendrik::agent_kernel_lab
