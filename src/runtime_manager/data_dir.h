#pragma once

#include <filesystem>

namespace zendrik::runtime_manager {

// The local runtime's data root: the home folder (HOME when set and not
// empty, else ".") joined with ".kavorent". Pure path computation: it never
// fails and creates nothing.
std::filesystem::path runtime_data_dir();

}  // namespace zendrik::runtime_manager
