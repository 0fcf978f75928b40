// The job store against the least work that does the same, alternated on
// the same files:
//   Jobs::open of a store of 4,096 ended records of about 2 KiB (each with
//     its output file) against listing the folder, reading and parse_json-ing
//     the same record files in a plain loop; target p50 <= 1.5 x;
//   agent_jobs::persist of a 2 KiB record, 1,000 times, against
//     platform::write_file_atomic of the same bytes to the same file; target
//     p50 <= 1.2 x.
//   job_store [--rounds N]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "agent_jobs/jobs.h"
#include "agent_jobs/store_files.h"
#include "lib/json.h"
#include "platform/atomic_file.h"
#include "support/figures.h"

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace zendrik;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds come back as a double, so a write that takes a fraction of a millisecond keeps that
// fraction. The steady clock does not jump when the system time is set.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// An ended record of about 2 KiB, as the job runner leaves it.
json::object ended_record(const std::string& id) {
  json::object request{{"command", "npm test -- --watch=false"},
                       {"mode", "command"},
                       {"path", "/home/user/projects/site"},
                       {"readyUrl", nullptr},
                       {"timeoutSecs", 600}};
  json::object scope{{"accountId", "acct-1"}, {"workspaceId", "workspace-1"}};
  // The id enters the record three times: as jobId and in both copies of operationId, beside
  // binding and inside it. Scope and runId are doubled the same way. The 1,100-byte notes text
  // supplies the bulk of the 2 KiB.
  return json::object{
      {"version", 1},
      {"jobId", id},
      {"scope", scope},
      {"runId", "run-1"},
      {"operationId", "op-" + id},
      {"binding", json::object{{"operationId", "op-" + id},
                               {"request", request},
                               {"runId", "run-1"},
                               {"scope", scope}}},
      {"mode", "command"},
      {"command", "npm test -- --watch=false"},
      {"state", "succeeded"},
      {"startedAt", 1'797'000'000'000},
      {"timeoutSeconds", 600},
      {"outputBytes", 1200},
      {"outputLimit", 262144},
      {"identity",
       json::object{
           {"birth", "123456"}, {"boot", "7e92b454-4a1e-4dc0-9852-4100789e9530"}, {"pid", 4242}}},
      {"exit_code", 0},
      {"timed_out", false},
      {"seconds", 12.5},
      {"ready", false},
      {"url", nullptr},
      {"sandbox", json::object{{"network", false}, {"notes", std::string(1100, 'n')}}},
      {"processScope", json::object{{"kind", "pid-namespace"}}},
      {"children", json::array{}},
      {"cleanupVerified", true},
  };
}

std::string read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  std::string out;
  char buffer[8192];
  // A 2 KiB record fits the buffer, so it normally takes two reads: one for the bytes and one that
  // returns 0 and ends the loop.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fd);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  // Stopping at i + 1 < argc keeps argv[i + 1] a real argument. atoi gives 0 for text that is not
  // a number, and max raises that to 1, so both sample lists get at least one timing.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

  // This must be a writable array, because mkdtemp replaces the six X characters in place and the
  // result is read from it below.
  char pattern[] = "/tmp/job-store-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = fs::canonical(pattern);
  const fs::path store = root / "jobs";
  fs::create_directories(store);
  fs::permissions(store, fs::perms::owner_all);
  bool all_met = true;
  std::size_t sink = 0;

  std::size_t record_bytes = 0;
  for (int i = 0; i < 4096; ++i) {
    // Four digits cover 0 to 4095, so the ids, and with them the records, are equally long.
    const std::string id = fmt::format("job-{:04}", i);
    const std::string stem = agent_jobs::record_stem(id);
    const std::string text = to_sorted_json(ended_record(id));
    record_bytes += text.size();
    if (!agent_jobs::persist_text(store / (stem + ".json"), text)) return 1;
    // The 1,200 bytes written here agree with outputBytes in the record.
    auto output = agent_jobs::private_file(store / (stem + ".output"), true);
    if (!output || !platform::write_fully(output->get(), std::string(1200, 'o'))) return 1;
  }
  // The count agrees with the 4,096 records written above. The .settings extension keeps this file
  // out of the reference loop, which reads .json files.
  if (!agent_jobs::persist(store / "job-quota.settings",
                           json::object{{"records", 4096}, {"version", 1}}))
    return 1;

  std::vector<double> reference, opened;
  for (int round = 0; round < rounds; ++round) {
    // Both sides run once per round, back to back, so a slow spell of the machine tends to touch
    // both lists instead of one.
    auto start = Clock::now();
    for (const auto& entry : fs::directory_iterator(store)) {
      if (entry.path().extension() != ".json") continue;
      auto value = parse_json(read_file(entry.path()));
      if (!value) return 1;
      sink += value->as_object().size();
    }
    reference.push_back(ms_since(start));
    start = Clock::now();
    auto jobs = agent_jobs::Jobs::open(root);
    // The sample is taken before the result is checked, and the store is released at the end of
    // the round, so neither the check nor the release is timed.
    opened.push_back(ms_since(start));
    if (!jobs) {
      std::fprintf(stderr, "open failed: %s\n", jobs.error().c_str());
      return 1;
    }
    sink += (*jobs)->table().with([](agent_jobs::Jobs::Table& t) { return t.size(); }).value();
  }
  {
    const auto lr = bench::latency(reference), lo = bench::latency(opened);
    std::printf("\nopen of 4096 ended records, %zu bytes each on average, %d rounds\n",
                record_bytes / 4096, rounds);
    bench::print_latency("list, read, parse_json", lr);
    bench::print_latency("Jobs::open", lo);
    const double ratio = lo.p50 / lr.p50;
    // A reference p50 of 100 ms and an open p50 of 140 ms give 1.40 x, which passes; 160 ms gives
    // 1.60 x, which does not. With &= a miss here stays recorded whatever the second comparison
    // gives.
    all_met &= bench::print_target("open p50 / reference p50", fmt::format("{:.2f} x", ratio),
                                   "<= 1.5 x", ratio <= 1.5, {lo, lr});
  }

  const json::value record = ended_record("persisted");
  // The text is made once, outside the timing, for write_file_atomic. persist is handed the value,
  // so turning it into bytes counts on its side of the ratio.
  const std::string text = to_sorted_json(record);
  const fs::path target = store / (agent_jobs::record_stem("persisted") + ".json");
  std::vector<double> atomic, persisted;
  for (int i = 0; i < 1000; ++i) {
    auto start = Clock::now();
    if (!platform::write_file_atomic(target, text, 0600)) return 1;
    atomic.push_back(ms_since(start));
    start = Clock::now();
    if (!agent_jobs::persist(target, record)) return 1;
    persisted.push_back(ms_since(start));
  }
  {
    const auto la = bench::latency(atomic), lp = bench::latency(persisted);
    std::printf("\n%zu-byte record written 1000 times\n", text.size());
    bench::print_latency("write_file_atomic", la);
    bench::print_latency("persist", lp);
    const double ratio = lp.p50 / la.p50;
    all_met &=
        bench::print_target("persist p50 / write_file_atomic p50", fmt::format("{:.2f} x", ratio),
                            "<= 1.2 x", ratio <= 1.2, {lp, la});
  }

  fs::remove_all(root);
  // Printing a value derived from sink makes the parsed sizes and table sizes observable, so the
  // compiler cannot drop them as unused.
  std::printf("(checksum %zu)\n", sink % 7);
  // A missed target gives exit status 1, the same as a failed step.
  return all_met ? 0 : 1;
}
