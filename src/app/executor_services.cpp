#include "app/executor_services.h"

#include <boost/json/value.hpp>

#include "workbench/folders.h"
#include "workbench/read_file.h"

namespace zendrik {

namespace json = boost::json;
using agent_kernel::NativeOutcome;
using agent_kernel::ToolFailure;
using agent_kernel::ToolOutcome;

namespace {

std::unexpected<ToolFailure> unavailable() {
  return std::unexpected(ToolFailure{std::string(agent_kernel::kToolUnavailableCode), true});
}

class WorkbenchFiles final : public agent_kernel::ProjectFiles {
 public:
  [[nodiscard]] NativeOutcome read_file(const std::string& root, const std::string& path,
                                        std::optional<std::uint64_t> start_line,
                                        std::optional<std::uint64_t> line_count) override {
    auto read = workbench::project_read_file(root, path, start_line, line_count);
    if (!read) return std::unexpected(std::move(read.error()));
    return json::value(std::move(*read));
  }
};

class WorkbenchProjectTools final : public agent_kernel::ProjectTools {
 public:
  [[nodiscard]] ToolOutcome search(const std::string&, const std::string&,
                                   const std::optional<std::string>&) override {
    return unavailable();
  }
  [[nodiscard]] ToolOutcome list_files(const std::string& root, const std::string& path) override {
    auto listed = workbench::project_list_dir(root, path);
    if (!listed) return std::unexpected(ToolFailure{std::move(listed.error()), false});
    return json::value(std::move(*listed));
  }
  // A failure may come after some folders were made: never "not started".
  [[nodiscard]] ToolOutcome make_dir(const std::string& root, const std::string& path) override {
    auto made = workbench::project_make_dir(root, path);
    if (!made) return std::unexpected(ToolFailure{std::move(made.error()), false});
    return json::value(std::move(*made));
  }
  [[nodiscard]] ToolOutcome job_status(const json::value&) override { return unavailable(); }
  [[nodiscard]] ToolOutcome job_output(const json::value&) override { return unavailable(); }
  [[nodiscard]] ToolOutcome job_cancel(const json::value&) override { return unavailable(); }
};

}  // namespace

std::shared_ptr<agent_kernel::ProjectTools> workbench_project_tools() {
  return std::make_shared<WorkbenchProjectTools>();
}

std::shared_ptr<agent_kernel::ProjectFiles> workbench_files() {
  return std::make_shared<WorkbenchFiles>();
}

[[nodiscard]] std::expected<agent_kernel::NativeServices, std::string> executor_services(
    const std::filesystem::path& folder) {
  auto services = agent_kernel::default_services(folder);
  if (!services) return services;
  services->files = workbench_files();
  services->project = workbench_project_tools();
  return services;
}

}  // namespace zendrik
