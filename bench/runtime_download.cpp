// download_verified against the release host stand-in, measured in the same
// run as the reference, `curl -s -o FILE URL` followed by `sha256sum FILE`:
// a 512 MiB artifact (hash check included). Goals: at most 1.2 times the
// reference's time; peak RSS growth at most 32 MiB; at most 5 progress
// events per second. `runtime_download quick` uses 64 MiB for a smoke check.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "lib/app_context.h"
#include "platform/process.h"
#include "runtime_manager/download_verified.h"
#include "runtime_manager/runtime_hashes.h"
#include "support/figures.h"

namespace {

using namespace zendrik;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class CountingEvents final : public EventSink {
 public:
  void emit(std::string_view, const boost::json::value&) override { ++count; }
  std::atomic<int> count{0};
};

// VmHWM of this process in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

void write_artifact(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::size_t written = 0; written < size; written += block.size() * 8) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(size - written, block.size() * 8)));
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// curl -s -o, then sha256sum: the reference's seconds.
double reference(const std::string& url, const fs::path& target) {
  const auto start = Clock::now();
  auto fetched =
      platform::output(platform::Command("curl").args({"-s", "-o", target.string(), url}));
  auto hashed = platform::output(platform::Command("sha256sum").arg(target.string()));
  const double took = seconds_since(start);
  if (!fetched || !hashed || fetched->status.code != 0 || hashed->status.code != 0) {
    fmt::print(stderr, "reference failed\n");
    std::exit(1);
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "quick";
  const std::size_t size = (quick ? 64ull : 512ull) << 20;
  char folder_template[] = "/tmp/zendrik-runtime-download-XXXXXX";
  const fs::path folder = ::mkdtemp(folder_template);
  const fs::path root = folder / "root";
  fs::create_directories(root / "files");
  write_artifact(root / "files/kavorent-runtime", size);
  const std::string expected = *runtime_manager::sha256_file(root / "files/kavorent-runtime");

  platform::Command command(ZENDRIK_RUNTIME_RELEASES_PROGRAM);
  command.args({"--root", root.string(), "--port", "0"}).set_stdout(platform::Stdio::pipe);
  auto server = platform::spawn(command);
  if (!server) {
    fmt::print(stderr, "cannot start runtime-releases: {}\n", server.error());
    return 1;
  }
  std::string port;
  char c = 0;
  while (::read(server->stdout_pipe().get(), &c, 1) == 1 && c != '\n') port += c;
  const std::string url = fmt::format("http://127.0.0.1:{}/files/kavorent-runtime", port);

  // Warm the page cache for both sides, then alternate and keep the best.
  (void)reference(url, folder / "warm");
  fs::remove(folder / "warm");
  double ours = 1e9;
  double theirs = 1e9;
  std::vector<double> ours_rounds;
  std::vector<double> theirs_rounds;
  long growth_kib = 0;
  double events_per_second = 0;
  for (int round = 0; round < 2; ++round) {
    theirs_rounds.push_back(reference(url, folder / "reference"));
    theirs = std::min(theirs, theirs_rounds.back());
    fs::remove(folder / "reference");

    CountingEvents events;
    const long before = peak_rss_kib();
    const auto start = Clock::now();
    auto result = runtime_manager::download_verified(events, url, folder / "ours.download",
                                                     expected, "runtime");
    const double took = seconds_since(start);
    if (!result) {
      fmt::print(stderr, "download_verified failed: {}\n", result.error());
      return 1;
    }
    ours_rounds.push_back(took);
    ours = std::min(ours, took);
    growth_kib = std::max(growth_kib, peak_rss_kib() - before);
    events_per_second = std::max(events_per_second, events.count / took);
    fs::remove(folder / "ours.download");
  }
  platform::terminate(*server);
  fs::remove_all(folder);

  const double ratio = ours / theirs;
  fmt::print(
      "runtime_download ({} MiB): download_verified {:.2f} s, curl -o + sha256sum {:.2f} s\n",
      size >> 20, ours, theirs);
  // The figure compares the best rounds; of two rounds, the nearest-rank
  // p50 is the best one.
  bench::print_target("download_verified, best-of-2 ratio", fmt::format("{:.2f} x", ratio),
                      "<= 1.2 x", ratio <= 1.2,
                      {bench::latency(ours_rounds), bench::latency(theirs_rounds), "s"});
  bench::print_target("download_verified, peak RSS growth",
                      fmt::format("{:.1f} MiB", growth_kib / 1024.0), "<= 32 MiB",
                      growth_kib <= 32 * 1024);
  // A short run is dominated by the first and the final event; only the
  // full size is judged.
  const std::string events_rate = fmt::format("{:.1f} events/s", events_per_second);
  if (quick) {
    bench::print_figure("download_verified, progress events (quick run, not judged)", events_rate);
  } else {
    bench::print_target("download_verified, progress events", events_rate, "<= 5 events/s",
                        events_per_second <= 5.0);
  }
  return 0;
}
