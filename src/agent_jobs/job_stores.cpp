#include "agent_jobs/job_stores.h"

#include "agent_jobs/store_files.h"

#include <vector>

#include "lib/state_registry.h"

namespace zendrik::agent_jobs {

namespace fs = std::filesystem;

[[nodiscard]] std::expected<std::shared_ptr<Jobs>, std::string> JobStores::open(
    const fs::path& private_folder) {
  std::error_code error;
  fs::path key = fs::weakly_canonical(private_folder, error);
  if (error) return std::unexpected(std::string(kStorageUnavailable));
  // Held across the open, so that two launches on one folder open it once.
  auto registries = registries_.lock();
  if (!registries) return std::unexpected(std::string(kJobUnavailable));
  if (const auto it = (*registries)->find(key); it != (*registries)->end()) return it->second;
  auto opened = Jobs::open(private_folder);
  if (!opened) return std::unexpected(std::move(opened.error()));
  (*registries)->emplace(std::move(key), *opened);
  return *opened;
}

void JobStores::shutdown() {
  // The registries are copied out so that no open waits on the stops.
  auto all = registries_.with_or(
      [](std::map<fs::path, std::shared_ptr<Jobs>>& registries) {
        std::vector<std::shared_ptr<Jobs>> out;
        for (const auto& [folder, jobs] : registries) out.push_back(jobs);
        return out;
      },
      std::vector<std::shared_ptr<Jobs>>{});
  for (const auto& jobs : all) jobs->shutdown();
}

void register_states(StateRegistry& states) {
  states.manage(std::make_shared<JobStores>());
}

}  // namespace zendrik::agent_jobs
