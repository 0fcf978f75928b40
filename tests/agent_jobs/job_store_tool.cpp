// A test program over a job store, for what must happen in a process of its
// own:
//   job_store_tool crash-writer FOLDER  rewrites the records of two jobs in
//       turn, each version numbered and of another size, until killed;
//   job_store_tool open FOLDER          opens the store once (reconciling
//       the jobs left running) and prints "opened" or the error code;
//   job_store_tool hold-job FOLDER PROJECT  starts the automatic job "held"
//       (100,000 bytes of output, then a long sleep) in PROJECT, prints
//       "holding" once its output is all recorded, and waits until killed.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "agent_jobs/crash_versions.h"
#include "agent_jobs/jobs.h"
#include "agent_jobs/store_files.h"

namespace {

int hold_job(const std::filesystem::path& folder, const std::string& project) {
  using namespace zendrik::agent_jobs;
  namespace json = boost::json;
  auto jobs = Jobs::open(folder);
  if (!jobs) return 1;
  const json::value request = json::object{
      {"scope", nullptr},
      {"runId", "run-1"},
      {"jobId", "held"},
      {"route", json::object{{"name", "project_job_start"}, {"permission", "allow"}}},
      {"args", json::object{{"root", project},
                            {"command", "head -c 100000 /dev/zero | tr '\\0' h; sleep 600"}}},
      {"automatic", true}};
  auto started = (*jobs)->start(nullptr, request);
  if (!started) {
    std::fprintf(stderr, "start: %s\n", started.error().c_str());
    return 1;
  }
  auto job = (*jobs)->find("held");
  for (;;) {
    const bool all = (*job)->record.with_or(
        [](json::object& r) { return r.at("outputBytes") == 100000; }, false);
    if (all) break;
    ::usleep(10'000);
  }
  std::puts("holding");
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zendrik::agent_jobs;
  if (argc == 4 && std::string_view(argv[1]) == "hold-job") return hold_job(argv[2], argv[3]);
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
