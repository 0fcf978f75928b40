// The runtime start, measured against references in the same run:
//  (a) runtime_manager_start to its answer, the stand-in runtime ready at
//      once, against spawning the same binary directly and polling
//      /api/system every 10 ms (goal: at most the reference + 0.7 s: the
//      500 ms readiness pause plus hashing, on p50; p99 printed beside);
//  (b) sha256_file over 256 MiB against `sha256sum` of the same file
//      (goal: ratio at most 1.0);
//  (c) pipe_to_runtime_log of 256 MiB from `head -c` against
//      `head -c … > file` (goal: at least 50 MB/s).
// `runtime_start quick` makes 2 starts and uses 32 MiB, for a smoke check.
#include <curl/curl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/headless_app.h"
#include "lib/state_registry.h"
#include "platform/process.h"
#include "runtime_manager/control_commands.h"
#include "runtime_manager/runtime_hashes.h"
#include "runtime_manager/runtime_log.h"
#include "runtime_manager/start_failure.h"
#include "support/figures.h"

namespace {

using namespace std::chrono_literals;
using namespace zendrik;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool system_answers(const std::string& url) {
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 900L);
  curl_easy_setopt(
      handle, CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(handle);
  return code == CURLE_OK && status == 200;
}

// A port nothing listens on now.
int free_port() {
  static int next = 20000 + static_cast<int>(::getpid() % 20000);
  return next++;
}

// The reference: the runtime spawned as the start does, /api/system polled
// every 10 ms until it answers.
double direct_start(const fs::path& bin, const fs::path& data_root, int port) {
  const auto start = Clock::now();
  platform::Command command(bin / "kavorent-runtime");
  command.env("KAVORENT_WORKER_BINARY", (bin / "kavorent-worker").string())
      .env("KAVORENT_USE_SUBPROCESS", "1")
      .env("KAVORENT_CONFIG_DIR", data_root.string())
      .env("KAVORENT_MODELS_DIR", (data_root / "models").string())
      .env("KAVORENT_PORT", std::to_string(port))
      .cwd(bin)
      .set_stdin(platform::Stdio::null)
      .set_stdout(platform::Stdio::null)
      .set_stderr(platform::Stdio::null)
      .new_process_group();
  auto child = platform::spawn(command);
  if (!child) return -1;
  const std::string url = fmt::format("http://127.0.0.1:{}/api/system", port);
  while (!system_answers(url)) {
    if (seconds_since(start) > 20) return -1;
    std::this_thread::sleep_for(10ms);
  }
  const double took = seconds_since(start);
  child->stop_group(SIGKILL);
  child->wait();
  return took;
}

double our_start(AppHandle& app, const std::shared_ptr<runtime_manager::RuntimeState>& state,
                 int port) {
  runtime_manager::RuntimeOptions options;
  options.base_url = fmt::format("http://127.0.0.1:{}", port);
  const auto start = Clock::now();
  auto answer = runtime_manager::runtime_manager_start(app, options, state);
  const double took = seconds_since(start);
  const bool running = answer && answer->is_object() && answer->as_object().contains("state") &&
                       answer->as_object().at("state") == "running";
  if (!running) {
    std::fprintf(stderr, "start did not run the runtime: %s\n",
                 answer ? boost::json::serialize(*answer).c_str() : answer.error().c_str());
    return -1;
  }
  (void)runtime_manager::runtime_manager_stop(app, options, state);
  return took;
}

double best_of(int rounds, auto&& run) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) best = std::min(best, run());
  return best;
}

double run_shell(const std::string& script) {
  const auto start = Clock::now();
  platform::Command command("/bin/sh");
  command.args({"-c", script});
  auto done = platform::output(command);
  if (!done || !done->status.success()) return -1;
  return seconds_since(start);
}

std::uintmax_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

double log_copy(const fs::path& log, std::uintmax_t bytes) {
  fs::remove(log);
  const auto start = Clock::now();
  platform::Command command("head");
  command.args({"-c", std::to_string(bytes), "/dev/zero"}).set_stdout(platform::Stdio::pipe);
  auto child = platform::spawn(command);
  if (!child) return -1;
  runtime_manager::pipe_to_runtime_log(std::move(child->stdout_pipe()), log);
  child->wait();
  while (size_of(log) < bytes) {
    if (seconds_since(start) > 120) return -1;
    std::this_thread::sleep_for(1ms);
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "quick";
  curl_global_init(CURL_GLOBAL_ALL);
  char folder[] = "/tmp/zendrik-runtime-start-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const fs::path home = folder;
  ::setenv("HOME", folder, 1);  // the runtime's folders and the log follow HOME
  ::unsetenv("XDG_DATA_HOME");
  const fs::path data_root = home / ".kavorent";
  const fs::path bin = data_root / "bin";
  fs::create_directories(bin);
  const fs::path stand_in = ZENDRIK_RUNTIME_STAND_IN;
  fs::copy_file(stand_in, bin / "kavorent-runtime");
  fs::copy_file(runtime_manager::paired_worker_path(stand_in), bin / "kavorent-worker");

  // (a) Start.
  const int rounds = quick ? 2 : 7;
  std::vector<double> direct;
  std::vector<double> ours;
  StateRegistry states;
  auto state = std::make_shared<runtime_manager::RuntimeState>();
  states.manage(state);
  states.freeze();
  HeadlessApp app(states);
  for (int i = 0; i < rounds; ++i) {
    direct.push_back(direct_start(bin, data_root, free_port()));
    ours.push_back(our_start(app, state, free_port()));
  }
  const bench::Latency direct_s = bench::latency(direct);
  const bench::Latency ours_s = bench::latency(ours);
  bench::print_latency("start: runtime_manager_start", ours_s, "s");
  bench::print_latency("start: direct spawn + 10 ms polls", direct_s, "s");
  std::printf("ratio: %.2f p50, %.2f p99 start vs direct spawn\n", ours_s.p50 / direct_s.p50,
              ours_s.p99 / direct_s.p99);
  bench::print_target("start p50 over the reference",
                      fmt::format("{:.3f} s", ours_s.p50 - direct_s.p50), "<= 0.700 s",
                      ours_s.p50 - direct_s.p50 <= 0.7, {ours_s, direct_s, "s"});

  // (b) Hashing.
  const std::uintmax_t bytes = (quick ? 32ull : 256ull) << 20;
  const fs::path big = home / "big.bin";
  {
    std::ofstream out(big, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
    for (std::uintmax_t left = bytes; left > 0; left -= block.size())
      out.write(block.data(), block.size());
  }
  const double ours_hash = best_of(3, [&] {
    const auto start = Clock::now();
    auto digest = runtime_manager::sha256_file(big);
    return digest ? seconds_since(start) : -1;
  });
  const double sha256sum =
      best_of(3, [&] { return run_shell("sha256sum '" + big.string() + "' > /dev/null"); });
  std::printf("hash: sha256_file %.3f s, sha256sum %.3f s over %ju MiB (best of 3)\n", ours_hash,
              sha256sum, bytes >> 20);
  std::printf("ratio: %.2f sha256_file vs sha256sum\n", ours_hash / sha256sum);
  bench::print_target("hash ratio", fmt::format("{:.2f}", ours_hash / sha256sum), "<= 1.00",
                      ours_hash <= sha256sum);

  // (c) Log copy.
  const fs::path log = home / "logs" / "copy.log";
  const double copy = best_of(3, [&] { return log_copy(log, bytes); });
  const double plain = best_of(3, [&] {
    return run_shell(
        fmt::format("head -c {} /dev/zero > '{}'", bytes, (home / "plain.out").string()));
  });
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf(
      "log copy: pipe_to_runtime_log %.3f s (%.0f MB/s), head -c > file %.3f s (%.0f MB/s)\n", copy,
      mb / copy, plain, mb / plain);
  std::printf("ratio: %.2f log copy vs head -c > file\n", copy / plain);
  bench::print_target("log copy", fmt::format("{:.0f} MB/s", mb / copy), ">= 50 MB/s",
                      mb / copy >= 50);

  fs::remove_all(home);
  return 0;
}
