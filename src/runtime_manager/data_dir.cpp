#include "runtime_manager/data_dir.h"

#include "platform/folders.h"

namespace zendrik::runtime_manager {

std::filesystem::path runtime_data_dir() {
  return platform::home_dir() / ".kavorent";
}

}  // namespace zendrik::runtime_manager
