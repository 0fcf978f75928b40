// The job registries of this process, one per engine private folder.
//
// The executor of every engine launch reaches its folder's registry here.
// The registry is opened (and the jobs a previous process left running are
// reconciled) only at the first launch on a folder: a later launch in the
// same process, after the engine died and was relaunched, shares the
// registry whose runners still run, instead of reconciling them as if the
// process had ended.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "agent_jobs/jobs.h"
#include "lib/guarded.h"

namespace zendrik {
class StateRegistry;
}

namespace zendrik::agent_jobs {

class JobStores {
 public:
  static constexpr std::string_view kStateName = "JobStores";

  // The registry of `private_folder` (keyed by its canonical path), opened
  // now when this process has none for it yet. A failed open is not kept,
  // so the next launch tries again.
  [[nodiscard]] std::expected<std::shared_ptr<Jobs>, std::string> open(
      const std::filesystem::path& private_folder);

  // The process's end: every registry refuses new starts and stops its
  // jobs (each waiting up to 3 s).
  void shutdown();

 private:
  Guarded<std::map<std::filesystem::path, std::shared_ptr<Jobs>>> registries_;
};

// Registers JobStores.
void register_states(StateRegistry& states);

}  // namespace zendrik::agent_jobs
