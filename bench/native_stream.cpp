// Model streams through the native executor against the same upstream read
// directly. The OpenAI-compatible stand-in (plain HTTP) sends 1,000
// time-stamped events 10 ms apart, then 256 MiB as fast as it can; a Node
// engine (bench/native_stream_reader.mjs, launched as the host launches the
// agent engine) reads both once through ModelOpen/ModelRead and once with
// fetch, with the same event reader. Prints the latency added per event
// (p50, p99) and the throughput against the direct read. Targets: added
// p50 < 1 ms, added p99 < 5 ms, throughput >= 0.5x the direct read.
//   native_stream [--events N] [--mib M]
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "agent_kernel/owned_child.h"
#include "lib/json.h"
#include "platform/process.h"
#include "support/figures.h"

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace zendrik;

namespace {

// Sorts its own copy and takes the value at p times the last index, rounded down, with no
// interpolation: of 1,000 values, p = 0.99 gives index 989 and p = 0.5 index 499. An empty list
// gives 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

// to_number also converts JSON integers, which is how a latency written without a fraction is
// parsed; as_double would reject it.
std::vector<double> numbers(const json::value& array) {
  std::vector<double> out;
  for (const auto& v : array.as_array()) out.push_back(v.to_number<double>());
  return out;
}

// What this process (the host side of the executor's reads; the engine and
// the upstream are other processes) used: CPU time, minor page faults,
// voluntary context switches.
struct Usage {
  double cpu_ms = 0;
  long faults = 0;
  long switches = 0;
  Usage operator-(const Usage& o) const {
    return {cpu_ms - o.cpu_ms, faults - o.faults, switches - o.switches};
  }
};

// RUSAGE_SELF sums all threads of this process and leaves out its children. The counters run from
// the start of the process, so the cost of a span takes two calls and a subtraction.
Usage usage() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {ms(u.ru_utime) + ms(u.ru_stime), u.ru_minflt, u.ru_nvcsw};
}

// The first match wins. A name given last, without a value, yields the fallback, while a value
// that is not a number becomes 0.
int arg(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int events = arg(argc, argv, "--events", 1000);
  const int mib = arg(argc, argv, "--mib", 256);
  // The executable's own folder, whatever the working directory; the engine binary is looked for
  // beside it.
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();

  // The upstream: the stand-in in plain-HTTP bench mode.
  platform::Command stand_in("node");
  stand_in.arg(std::string(ZENDRIK_SOURCE_DIR) + "/stand-ins/openai-compatible/server.mjs")
      .arg("--plain")
      .set_stdout(platform::Stdio::pipe)
      .set_stdin(platform::Stdio::null)
      .new_process_group();
  auto upstream = platform::spawn(stand_in);
  if (!upstream) {
    std::fprintf(stderr, "stand-in: %s\n", upstream.error().c_str());
    return 1;
  }
  std::string line;
  pollfd wait{upstream->stdout_pipe().get(), POLLIN, 0};
  // One read may bring part of the line, so reading goes on until a newline. Ten seconds of
  // silence, end of file or an error also end the loop, and empty text then fails to parse below.
  while (line.find('\n') == std::string::npos && ::poll(&wait, 1, 10'000) > 0) {
    char buffer[256];
    const ssize_t n = ::read(wait.fd, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  auto ports = parse_json(line);
  if (!ports) {
    std::fprintf(stderr, "the stand-in printed no port\n");
    return 1;
  }
  const std::string origin =
      "http://127.0.0.1:" + std::to_string(ports->at("http").to_number<int>());

  char pattern[] = "/tmp/native-stream-XXXXXX";
  const fs::path folder = fs::path(::mkdtemp(pattern)) / "agent-kernel-v1";
  fs::create_directories(folder);
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // engine is launched. With the defaults the paths are /bench/events/1000/10 and /bench/bulk/256.
  std::ofstream(folder / "bench-control.json") << json::serialize(
      json::object{{"events", origin + "/bench/events/" + std::to_string(events) + "/10"},
                   {"bulk", origin + "/bench/bulk/" + std::to_string(mib)}});

  // Taken before the launch, so this process's cost of starting the engine counts too.
  const Usage before = usage();
  auto engine = agent_kernel::OwnedChild::launch_with_app(
      here / "zendrik-agent-node", fs::path(ZENDRIK_SOURCE_DIR) / "bench/native_stream_reader.mjs",
      folder, nullptr);
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().c_str());
    return 1;
  }
  const fs::path result_file = folder / "bench-result.json";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // On a timeout the loop just ends; the missing file then reads as empty text, which fails to
  // parse and is reported as no result.
  while (!fs::exists(result_file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Read before the shutdown, so stopping the two children is not charged to the streams.
  const Usage spent = usage() - before;
  (*engine)->shutdown();
  upstream->stop_group(SIGTERM);
  upstream->wait();

  std::ifstream in(result_file);
  std::stringstream text;
  text << in.rdbuf();
  // Removes the whole temporary folder, one level above `folder`, so the result must already be in
  // `text`.
  fs::remove_all(folder.parent_path());
  auto result = parse_json(text.str());
  if (!result || result->as_object().contains("error")) {
    std::fprintf(stderr, "no result: %s\n", text.str().c_str());
    return 1;
  }
  const json::value& host = result->at("host");
  const json::value& direct = result->at("direct");
  const auto host_ms = numbers(host.at("latenciesMs"));
  const auto direct_ms = numbers(direct.at("latenciesMs"));
  // Dividing by 1,048,576 turns bytes into MiB: 268,435,456 bytes in 0.5 s are 512 MiB/s.
  const double mib_host = host.at("bulkBytes").to_number<double>() / 1048576.0 /
                          host.at("bulkSeconds").to_number<double>();
  const double mib_direct = direct.at("bulkBytes").to_number<double>() / 1048576.0 /
                            direct.at("bulkSeconds").to_number<double>();
  std::printf("events: %zu through the executor, %zu direct; %lld reads through the executor\n",
              host_ms.size(), direct_ms.size(),
              static_cast<long long>(result->at("reads").to_number<double>()));
  // The per-MiB figures divide the cost of the whole span, events and waiting included, by the MiB
  // asked for.
  std::printf(
      "host process: %.0f ms CPU, %ld minor faults, %ld voluntary switches (%.1f ms CPU and "
      "%.0f faults per MiB)\n",
      spent.cpu_ms, spent.faults, spent.switches, spent.cpu_ms / mib,
      static_cast<double>(spent.faults) / mib);
  // A difference of two percentiles, not a percentile of per-event differences: 0.9 ms against 0.4
  // ms adds 0.5 ms. It is negative when the executor's figure is the lower one.
  const double added_p50 = percentile(host_ms, 0.5) - percentile(direct_ms, 0.5);
  const double added_p99 = percentile(host_ms, 0.99) - percentile(direct_ms, 0.99);
  std::printf("latency p50: executor %.3f ms, direct %.3f ms, added %.3f ms\n",
              percentile(host_ms, 0.5), percentile(direct_ms, 0.5), added_p50);
  std::printf("latency p99: executor %.3f ms, direct %.3f ms, added %.3f ms\n",
              percentile(host_ms, 0.99), percentile(direct_ms, 0.99), added_p99);
  // Handing over this file's percentile applies the same index rule here as in the added figures
  // above.
  const bench::Sides event_sides{zendrik::bench::latency_by(host_ms, percentile),
                                 zendrik::bench::latency_by(direct_ms, percentile)};
  bench::print_target("per event, added p50", fmt::format("{:.3f} ms", added_p50), "< 1 ms",
                      added_p50 < 1.0, event_sides);
  bench::print_target("per event, added p99", fmt::format("{:.3f} ms", added_p99), "< 5 ms",
                      added_p99 < 5.0, event_sides);
  const double ratio = mib_host / mib_direct;
  std::printf("throughput (%d MiB): executor %.0f MiB/s, direct %.0f MiB/s, ratio %.2f\n", mib,
              mib_host, mib_direct, ratio);
  bench::print_target(fmt::format("throughput of {} MiB, ratio", mib),
                      fmt::format("{:.2f} x", ratio), ">= 0.5 x", ratio >= 0.5);
  // The exit code tells that both reads were measured; whether a target was met goes to
  // print_target alone.
  return 0;
}
