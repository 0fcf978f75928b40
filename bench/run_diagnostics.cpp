// The model-call log and the run report's gathering.
//  Writes: 100,000 valid records through model_call_log::write (the log
//  rotates on the way), each timed, alternated with a reference that does
//  open(O_APPEND), write and close of the same line into another file.
//  Target: p50 ≤ 1.5 × the reference's p50.
//  Worst-case gathering: diagnostics_report_logs over a 4 MiB model-call log
//  and a 4 MiB relay log that hold no line of the run, alternated with
//  `grep -F <run id>` over the same two files. Targets: p50 ≤ 5 × grep's p50
//  and ≤ 100 ms.
//   run_diagnostics [--records N] [--rounds N]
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

#include "lib/json.h"
#include "model_call_log/writer.h"
#include "platform/process.h"
#include "run_reports/commands.h"
#include "support/figures.h"

namespace fs = std::filesystem;
using namespace zendrik;
using Clock = std::chrono::steady_clock;

namespace {

// Returns fractions of a millisecond, since a single log write can take far less than one.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The pieces join into one JSON text. Its run id must differ from the one searched for below,
// because the same record also fills the log that should not match.
const char* const kRecord =
    R"({"version":1,"runId":"run-0123456789","turnIndex":3,"phase":"work","format":"compatible",)"
    R"("modelId":"org/model-7b","promptTokens":4096,"advertisedTools":["read_file","write_file",)"
    R"("list_dir","search"],"startedAt":1765800000000,"durationMs":2400,"channels":{"text":)"
    R"({"packets":120,"characters":3000,"firstMs":300,"lastMs":2300},"reasoning":{"packets":0,)"
    R"("characters":0},"tools":{"packets":4,"characters":80,"firstMs":2310,"lastMs":2390}},)"
    R"("finishReason":"stop","status":"answer","attemptId":)"
    R"("attempt:0f8fad5b-d9cb-469f-a165-70867728950e"})";

void fill(const fs::path& file, const std::string& line) {
  std::ofstream out(file, std::ios::binary);
  std::size_t size = 0;
  // Writes whole lines only and stops before 4 MiB would be passed: with 199 characters and a
  // newline, 20,971 lines fit and make 4,194,200 bytes. The stream closes on return, so readers
  // see the full file.
  for (; size + line.size() + 1 <= (4u << 20); size += line.size() + 1) out << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  int records = 100000, rounds = 100;
  // Stopping one short of argc means a flag always has a value after it. Counts below 1, and text
  // that is no number, become 1, so no series is empty.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--records") == 0) records = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  char pattern[] = "/tmp/run-diagnostics-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  // diagnostics_report_logs is given no path, so XDG_DATA_HOME must name the same root under which
  // log_folder is built below.
  const fs::path root = pattern;
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  bool all_met = true;

  // Writes.
  const fs::path logs = root / "writes";
  const fs::path reference = root / "reference.log";
  // Both results are dereferenced unchecked, so kRecord has to stay valid JSON that record_line
  // accepts.
  const auto record = *parse_json(kRecord);
  const std::string line = *model_call_log::record_line(record) + "\n";
  // One state serves all the writes, as in a long session, so anything it keeps carries over from
  // record to record.
  model_call_log::LogState state;
  std::vector<double> written, plain;
  // Taking turns lets a slow spell of the disk or processor fall on both series.
  for (int i = 0; i < records; ++i) {
    auto start = Clock::now();
    if (!model_call_log::write(state, logs, record)) return 1;
    written.push_back(ms_since(start));
    start = Clock::now();
    // The reference opens the file anew each time and writes a line prepared beforehand, so it
    // contains no checking or formatting and never rotates.
    const int fd = ::open(reference.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, line.data(), line.size()) < 0) return 1;
    ::close(fd);
    plain.push_back(ms_since(start));
  }
  // The check and the line alone, without the file, to show where the time goes.
  std::vector<double> checked;
  // Adding up the sizes and printing a result from them at the end gives the loop a visible
  // effect, so the compiler cannot drop it.
  std::size_t sink = 0;
  for (int i = 0; i < std::min(records, 20000); ++i) {
    const auto start = Clock::now();
    sink += model_call_log::record_line(record)->size();
    checked.push_back(ms_since(start));
  }
  const auto lw = bench::latency(written), lp = bench::latency(plain);
  std::printf("%d records of %zu bytes (log rotated %s)\n", records, line.size(),
              fs::exists(logs / "agent-model-steps.log.1") ? "yes" : "no");
  bench::print_latency("model_call_log::write", lw);
  bench::print_latency("reference open(O_APPEND), write, close", lp);
  bench::print_latency("of which the check and the line (no I/O)", bench::latency(checked));
  const double write_ratio = lw.p50 / lp.p50;
  // &= evaluates its right side even when all_met is already false, so later targets are still
  // measured and printed.
  all_met &= bench::print_target("write p50 / reference p50", fmt::format("{:.2f} x", write_ratio),
                                 "<= 1.5 x", write_ratio <= 1.5, {lw, lp});

  // Worst-case gathering: full 4 MiB logs, no line of the run.
  const fs::path log_folder = root / "com.zendrik.desktop" / "logs";
  fs::create_directories(log_folder);
  const auto other = model_call_log::record_line(*parse_json(kRecord));
  fill(log_folder / "agent-model-steps.log", *other);
  fill(log_folder / "relay-proxy.log",
       R"({"event":"finished","route_id":"r","run_id":"run-0123456789","status":200,)"
       R"("time_ms":1765800000000,"transport_id":7,"version":2})");
  model_call_log::LogState log;
  run_reports::ReportsState reports;
  const Caller caller{"main", "main", "app://localhost/index.html"};
  // Occurs in neither log, so both searches have to go through every line.
  const std::string run = "wanted-run";
  std::vector<double> gathered, grepped;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    auto answer =
        run_reports::diagnostics_report_logs(caller, reports, log, run, std::nullopt, std::nullopt);
    // The time is taken before the answer is checked. Any text in steps or relay would mean that
    // the run was found and this is not the worst case.
    gathered.push_back(ms_since(start));
    if (!answer || answer->at("steps") != "" || answer->at("relay") != "") return 1;
    start = Clock::now();
    platform::Command grep("grep");
    grep.args({"-F", run, (log_folder / "agent-model-steps.log").string(),
               (log_folder / "relay-proxy.log").string()})
        .set_stdout(platform::Stdio::null)
        .set_stdin(platform::Stdio::null);
    auto child = platform::spawn(grep);
    if (!child) return 1;
    // The exit status is not tested, because grep answers 1 when nothing matches, which is the
    // expected outcome.
    child->wait();
    grepped.push_back(ms_since(start));
  }
  const auto lg = bench::latency(gathered), lr = bench::latency(grepped);
  std::printf("\n%d rounds over two 4 MiB logs without the run\n", rounds);
  bench::print_latency("diagnostics_report_logs", lg);
  bench::print_latency("reference grep -F over both files", lr);
  const double gather_ratio = lg.p50 / lr.p50;
  // Both gathering targets must hold: 120 ms against grep's 30 ms is 4 x and passes here, but
  // misses the 100 ms limit below.
  all_met &= bench::print_target("gathering p50 / grep p50", fmt::format("{:.2f} x", gather_ratio),
                                 "<= 5 x", gather_ratio <= 5, {lg, lr});
  all_met &= bench::print_target("gathering p50", fmt::format("{:.1f} ms", lg.p50), "<= 100 ms",
                                 lg.p50 <= 100, {lg, std::nullopt, "ms"});
  fs::remove_all(root);
  std::printf("(checksum %zu)\n", sink % 7);
  return all_met ? 0 : 1;
}
