// Where the engine's two files live in an installation: the Node wrapper
// "zendrik-agent-node" beside the executable and the engine script
// "agent-kernel/service.mjs" under the resource folder (the executable's
// folder too).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zendrik::agent_kernel {

struct EngineRuntime {
  std::filesystem::path node;
  std::filesystem::path script;
};

inline constexpr std::string_view kNodeFileName = "zendrik-agent-node";
inline constexpr std::string_view kScriptPath = "agent-kernel/service.mjs";
inline constexpr std::string_view kMissingRuntimeText =
    "Kernel runtime is missing from this installation; reinstall the app";

// The runtime of the running executable (/proc/self/exe); error texts
// "Kernel installation unavailable", "Kernel resources unavailable" and the
// reinstall text when a file is missing or not a regular file.
[[nodiscard]] std::expected<EngineRuntime, std::string> assets();

// The same rules for a given executable path and resource folder.
[[nodiscard]] std::expected<EngineRuntime, std::string> assets_for(
    const std::filesystem::path& executable, const std::filesystem::path& resources);

}  // namespace zendrik::agent_kernel
