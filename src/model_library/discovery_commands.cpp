#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lib/command_table.h"
#include "model_library/commands.h"
#include "model_library/discovery.h"
#include "model_library/import.h"
#include "runtime_manager/paths.h"

namespace zendrik::model_library {

void register_discovery_commands(CommandTable& table) {
  // Async commands run on the blocking pool: the scan waits on the disk
  // there, and a failure of the task (say, memory) becomes the error text.
  table.async(
      "models_discover_external",
      [](std::vector<std::string> known) -> std::expected<std::vector<ExternalModel>, std::string> {
        return discover(known);
      });
  table.async("models_prepare_import",
              [](std::string path, std::string name, bool needs_link,
                 std::optional<std::string> models_dir) -> std::expected<std::string, std::string> {
                auto folder = prepare_import(path, name, needs_link,
                                             runtime_manager::runtime_models_dir(models_dir));
                if (!folder) return std::unexpected(std::move(folder.error()));
                return runtime_manager::path_text(*folder);
              });
}

}  // namespace zendrik::model_library
