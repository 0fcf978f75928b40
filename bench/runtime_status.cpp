// runtime_manager_status against the runtime stand-in, measured in the same
// run as the reference, a plain libcurl GET of /api/system:
//  (a) the stand-in running: 200 status calls (goal: p50 at most the
//      reference's p50 + 3 ms);
//  (b) nothing listening: 200 calls (goal: p50 at most 10 ms);
//  (c) the stand-in in "hang" mode: 20 calls (goal: each at most 2.3 s).
// Every row prints p50, p99 and the largest call.
// `runtime_status quick` makes 20, 20 and 3 calls, for a smoke check.
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "runtime_manager/port_probe.h"
#include "runtime_manager/status.h"
#include "support/figures.h"
#include "support/raw_curl.h"

namespace {

using namespace std::chrono_literals;
using namespace zendrik;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using Figures = bench::Latency;

template <class F>
Figures measure(int count, F&& call) {
  std::vector<double> ms;
  ms.reserve(count);
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    call();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return bench::latency(std::move(ms));
}

// A plain GET with a fresh libcurl handle, as a program without our client
// would ask: the same 2.2 s limit, no proxy.
bool raw_get(const std::string& url) {
  std::string body;
  CURL* handle = bench::raw_handle(url, body);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 2200L);
  return bench::perform_for_200(handle);
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The stand-in in its own process group with its folders under `home`;
// the handle kills the group when dropped.
platform::Child start_stand_in(const fs::path& home, std::uint16_t port) {
  platform::Command command(ZENDRIK_RUNTIME_STAND_IN);
  command.env("HOME", home.string())
      .env("KAVORENT_PORT", std::to_string(port))
      .env("KAVORENT_CONFIG_DIR", (home / ".kavorent").string())
      .set_stdin(platform::Stdio::null)
      .set_stdout(platform::Stdio::null)
      .set_stderr(platform::Stdio::null)
      .new_process_group();
  auto child = platform::spawn(command);
  if (!child) {
    std::fprintf(stderr, "cannot start the stand-in: %s\n", child.error().c_str());
    std::exit(1);
  }
  return std::move(*child);
}

void wait_until(const char* what, auto ready) {
  const auto deadline = Clock::now() + 10s;
  while (!ready()) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "the stand-in is not %s after 10 s\n", what);
      std::exit(1);
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "quick";
  const int calls = quick ? 20 : 200;
  const int hang_calls = quick ? 3 : 20;
  curl_global_init(CURL_GLOBAL_ALL);

  char folder[] = "/tmp/zendrik-runtime-status-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const fs::path home(folder);
  fs::create_directories(home / ".kavorent");
  ::setenv("HOME", folder, 1);  // the status reads its folders from HOME

  runtime_manager::RuntimeState state;
  runtime_manager::RuntimeOptions options;
  const std::uint16_t port = free_port();
  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  options.base_url = base;

  Figures reference, running, idle, hang;
  {
    platform::Child runtime = start_stand_in(home, port);
    wait_until("ready", [&] { return raw_get(base + "/api/system"); });
    for (int i = 0; i < 10; ++i) (void)runtime_manager::runtime_status_impl(state, options);
    reference = measure(calls, [&] { raw_get(base + "/api/system"); });
    running = measure(calls, [&] { (void)runtime_manager::runtime_status_impl(state, options); });
  }
  {
    wait_until("stopped", [&] {
      return runtime_manager::local_port_state(base) == runtime_manager::LocalPortState::vacant;
    });
    idle = measure(calls, [&] { (void)runtime_manager::runtime_status_impl(state, options); });
  }
  {
    std::ofstream(home / ".kavorent/stand-in.mode") << "hang\n";
    platform::Child runtime = start_stand_in(home, port);
    wait_until("listening", [&] {
      return runtime_manager::local_port_state(base) == runtime_manager::LocalPortState::occupied;
    });
    hang = measure(hang_calls, [&] { (void)runtime_manager::runtime_status_impl(state, options); });
  }
  fs::remove_all(home);

  bench::print_latency("reference GET (libcurl)", reference);
  bench::print_latency("status, running", running);
  bench::print_latency("status, nothing there", idle);
  bench::print_latency("status, hang", hang);
  std::printf("ratio: %.2f p50, %.2f p99 (status running / reference GET)\n",
              running.p50 / reference.p50, running.p99 / reference.p99);
  bench::print_target("running p50 over the reference",
                      fmt::format("{:+.2f} ms", running.p50 - reference.p50), "<= +3 ms",
                      running.p50 <= reference.p50 + 3, {running, reference});
  bench::print_target("nothing there p50", fmt::format("{:.2f} ms", idle.p50), "<= 10 ms",
                      idle.p50 <= 10, {idle, std::nullopt, "ms"});
  bench::print_target("hang, largest call", fmt::format("{:.0f} ms", hang.max), "<= 2300 ms",
                      hang.max <= 2300, {hang, std::nullopt, "ms"});
  return 0;
}
