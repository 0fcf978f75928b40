/*
 * Turns the asset lookup's result into the status answer and passes diagnostics records to the
 * model-call log writer. Neither path goes through the supervisor, so asking for the status never
 * launches an engine.
 */
#include "agent_kernel/status.h"

#include <boost/json/object.hpp>

#include "agent_kernel/frames.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;

json::value status_body(const std::expected<EngineRuntime, std::string>& runtime) {
  json::object status;
  status["available"] = runtime.has_value();
  if (runtime) {
    status["background"] = true;
    status["engine"] = kEngineName;
    status["protocolVersion"] = kProtocolVersion;
  } else {
    // The engine name is given in both branches, so a caller can name the engine even when the
    // runtime is missing.
    status["engine"] = kEngineName;
    status["reason"] = runtime.error();
  }
  return status;
}

json::value agent_kernel_status() {
  return status_body(assets());
}

[[nodiscard]] std::expected<json::value, std::string> agent_kernel_diagnostics(
    model_call_log::LogState& log, const json::value& record) {
  const std::optional<std::filesystem::path> folder = log.folder();
  if (!folder) return std::unexpected(std::string(model_call_log::kUnavailableText));
  // The writer's text goes back unchanged, and "recorded" is answered only after the write
  // succeeded.
  if (auto written = model_call_log::write(log, *folder, record); !written)
    return std::unexpected(std::move(written.error()));
  return json::object{{"recorded", true}};
}

}  // namespace zendrik::agent_kernel
