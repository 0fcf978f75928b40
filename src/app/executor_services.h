// The services the agent engine's executor reaches, as this build fills
// them: the kernel's defaults (jobs registry, public-address guard), the
// workbench's bounded file read for "ProjectRead", and the project tools
// whose folder listing and folder creation are the workbench's. Project
// search and the job tools stay unavailable until their areas land here.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "agent_kernel/native_services.h"

namespace zendrik {

// The workbench behind the project tools' list_files and make_dir.
std::shared_ptr<agent_kernel::ProjectTools> workbench_project_tools();

// The workbench's project_read_file behind "ProjectRead".
std::shared_ptr<agent_kernel::ProjectFiles> workbench_files();

// The factory agent_kernel::register_states takes: a launch's services for
// the engine whose private folder is `folder`.
[[nodiscard]] std::expected<agent_kernel::NativeServices, std::string> executor_services(
    const std::filesystem::path& folder);

}  // namespace zendrik
