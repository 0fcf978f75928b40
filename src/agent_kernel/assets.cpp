/*
 * Finds the two runtime files of an installation and checks that both are there before handing out
 * their paths. The form without arguments only works out where the running executable lies and
 * leaves the file checks to the other.
 */
#include "agent_kernel/assets.h"

#include <system_error>

namespace zendrik::agent_kernel {

namespace fs = std::filesystem;

[[nodiscard]] std::expected<EngineRuntime, std::string> assets_for(const fs::path& executable,
                                                                   const fs::path& resources) {
  if (executable.empty() || !executable.has_parent_path())
    return std::unexpected(std::string("Kernel installation unavailable"));
  if (resources.empty()) return std::unexpected(std::string("Kernel resources unavailable"));
  EngineRuntime runtime{executable.parent_path() / kNodeFileName, resources / kScriptPath};
  std::error_code ec;
  // With an error_code these calls return false on a failed lookup instead of throwing, so an
  // unreadable folder ends in the same error text as a missing file.
  if (!fs::is_regular_file(runtime.node, ec) || !fs::is_regular_file(runtime.script, ec))
    return std::unexpected(std::string(kMissingRuntimeText));
  return runtime;
}

[[nodiscard]] std::expected<EngineRuntime, std::string> assets() {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !executable.has_parent_path())
    return std::unexpected(std::string("Kernel installation unavailable"));
  // The shell serves resources from the executable's own folder.
  return assets_for(executable, executable.parent_path());
}

}  // namespace zendrik::agent_kernel
