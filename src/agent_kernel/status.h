// The bodies of the kernel's status and diagnostics commands. The caller
// gate runs before them, in the command glue.
#pragma once

#include <expected>
#include <string>

#include <boost/json/value.hpp>

#include "agent_kernel/assets.h"
#include "model_call_log/writer.h"

namespace zendrik::agent_kernel {

// Whether the engine can run on this installation (it is neither started
// nor contacted): {"available":true,"background":true,"engine":…,
// "protocolVersion":4} when the runtime files exist, else
// {"available":false,"engine":…,"reason":<the assets error>}.
boost::json::value status_body(const std::expected<EngineRuntime, std::string>& runtime);
boost::json::value agent_kernel_status();

// Appends one model-call record to the model-call log in the shell's log
// folder: {"recorded":true}, or the writer's error text. Without a log folder
// it answers "Model diagnostics unavailable" and writes nothing.
[[nodiscard]] std::expected<boost::json::value, std::string> agent_kernel_diagnostics(
    model_call_log::LogState& log, const boost::json::value& record);

}  // namespace zendrik::agent_kernel
