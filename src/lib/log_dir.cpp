/*
 * Names the log folder from two ordered sources, asking for the second only when the first is
 * empty.
 */
#include "lib/log_dir.h"

#include "platform/folders.h"
#include "runtime_manager/data_dir.h"

namespace zendrik {

std::filesystem::path log_dir() {
  if (std::optional<std::filesystem::path> data = platform::shell_app_data_dir()) {
    return *data / "logs";
  }
  return runtime_manager::runtime_data_dir() / "logs";
}

}  // namespace zendrik
