// The bodies of the kernel's status and diagnostics commands. The caller
// gate runs before them, in the command glue.
#pragma once

#include <expected>
#include <string>

#include <boost/json/value.hpp>

#include "agent_kernel/assets.h"

namespace zendrik::agent_kernel {

// Whether the engine can run on this installation (it is neither started
// nor contacted): {"available":true,"background":true,"engine":…,
// "protocolVersion":4} when the runtime files exist, else
// {"available":false,"engine":…,"reason":<the assets error>}.
boost::json::value status_body(const std::expected<EngineRuntime, std::string>& runtime);
boost::json::value agent_kernel_status();

// Appends one model-step record to the model-step log. The log's writer is
// not part of this program yet, so every record is refused with "Model
// diagnostics unavailable" rather than reported as recorded.
[[nodiscard]] std::expected<boost::json::value, std::string> agent_kernel_diagnostics(
    const boost::json::value& record);

}  // namespace zendrik::agent_kernel
