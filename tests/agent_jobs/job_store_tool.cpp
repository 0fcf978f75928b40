// A test program over a job store, for what must happen in a process of its
// own:
//   job_store_tool crash-writer FOLDER  rewrites the records of two jobs in
//       turn, each version numbered and of another size, until killed;
//   job_store_tool open FOLDER          opens the store once (reconciling
//       the jobs left running) and prints "opened" or the error code.
#include <cstdio>
#include <string>
#include <string_view>

#include "agent_jobs/crash_versions.h"
#include "agent_jobs/jobs.h"
#include "agent_jobs/store_files.h"

int main(int argc, char** argv) {
  using namespace zendrik::agent_jobs;
  if (argc != 3) return 2;
  const std::string_view mode = argv[1];
  const std::filesystem::path folder = argv[2];
  if (mode == "open") {
    auto jobs = Jobs::open(folder);
    std::puts(jobs ? "opened" : jobs.error().c_str());
    return jobs ? 0 : 1;
  }
  if (mode != "crash-writer") return 2;
  const std::filesystem::path store = folder / kStoreFolder;
  for (std::string_view id : test::kCrashJobs) {
    (void)private_file(store / (record_stem(id) + ".output"), true);
  }
  for (std::uint64_t n = 0;; ++n) {
    const std::string_view id = test::kCrashJobs[n % 2];
    if (auto written = persist(store / (record_stem(id) + ".json"), test::crash_version(id, n));
        !written) {
      std::fprintf(stderr, "persist: %s\n", written.error().c_str());
      return 1;
    }
  }
}
