// Round trips to the agent engine: 10,000 Snapshot requests through
// Connection::request (writer queue, pending table, reader thread) against
// the same frames written straight to a second stand-in engine by a plain
// client on one thread. Prints p50/p99 of both and their ratio. Targets:
// p50 ratio <= 1.5; Connection::request p99 < 5 ms; the p99 ratio is printed.
//   kernel_round_trip [--requests N]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "agent_kernel/assets.h"
#include "agent_kernel/frame_reader.h"
#include "agent_kernel/frames.h"
#include "agent_kernel/owned_child.h"
#include "lib/json.h"
#include "platform/process.h"
#include "support/figures.h"

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace zendrik;
using Clock = std::chrono::steady_clock;

namespace {

const json::object kScope{{"accountId", "bench"}, {"workspaceId", "desktop"}};

json::object start_payload() {
  return json::object{
      {"command", "Start"},
      {"scope", kScope},
      {"commandId", "bench-start"},
      {"chatId", "bench"},
      {"request", json::object{{"text", "bench"},
                               {"binding", json::object{{"provider", "openai"},
                                                        {"baseUrl", "http://127.0.0.1:9/v1"}}}}},
      {"config", json::object{{"executor", "background-v1"}, {"maxSteps", 1}}}};
}

// p50 and p99 (the samples at n/2 and n*99/100 once sorted), max and count.
bench::Latency percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)], us.back(),
          us.size()};
}

// CPU time and voluntary context switches of this process (every thread).
struct Usage {
  double cpu_us = 0;
  long switches = 0;
  Usage operator-(const Usage& o) const { return {cpu_us - o.cpu_us, switches - o.switches}; }
};

Usage usage() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto us = [](const timeval& t) { return t.tv_sec * 1e6 + static_cast<double>(t.tv_usec); };
  return {us(u.ru_utime) + us(u.ru_stime), u.ru_nvcsw};
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "kernel_round_trip: %s\n", what.c_str());
  std::exit(1);
}

// Waits until the run has left "queued"/"running" (its model call fails:
// this host performs no model calls), so both sides snapshot the same state.
template <class Request>
std::string settled_run(Request&& request) {
  auto started = request(start_payload());
  const std::string id(started.at("id").as_string());
  for (int i = 0; i < 500; ++i) {
    auto run = request(json::object{{"command", "Snapshot"}, {"runId", id}});
    const auto& state = run.at("state").as_string();
    if (state != "queued" && state != "running") return id;
    ::usleep(10'000);
  }
  die("the run did not settle");
}

// A plain client: writes frames to the engine's input, reads lines back and
// answers native requests itself with the host's "not performed" reply.
class DirectClient {
 public:
  DirectClient(const agent_kernel::EngineRuntime& rt, const fs::path& folder) {
    fs::create_directories(folder);
    const std::string nonce = agent_kernel::launch_nonce();
    std::ofstream(folder / "service.native-lease")
        << R"({"nonce":")" << nonce << R"(","pid":)" << ::getpid() << "}";
    platform::Command command(rt.node);
    command.args({rt.script.string(), "--directory", folder.string(), "--native-lease", nonce})
        .env_clear()
        .env("TMPDIR", "/tmp")
        .set_stdin(platform::Stdio::pipe)
        .set_stdout(platform::Stdio::pipe)
        .set_stderr(platform::Stdio::null)
        .new_process_group();
    auto child = platform::spawn(command);
    if (!child) die(child.error());
    child_.emplace(std::move(*child));
    reader_.emplace(child_->stdout_pipe().get());
    request(json::object{{"command", "Attach"}, {"version", 4}});
  }
  ~DirectClient() {
    child_->stdin_pipe().reset();
    child_->wait_for(Clock::now() + std::chrono::seconds(4));
  }

  json::object request(const json::object& payload) {
    const std::string id = agent_kernel::random_hex_id();
    write(agent_kernel::request_frame(id, payload).value());
    for (;;) {
      auto line = reader_->read_frame();
      if (!line) die(line.error());
      auto frame = parse_json(*line).value().as_object();
      if (const auto* native = frame.if_contains("nativeId")) {
        write(agent_kernel::native_reply_frame(
            *native, std::unexpected(std::string("native_tool_unavailable"))));
        continue;
      }
      if (frame.at("id").as_string() != id) continue;
      auto outcome = agent_kernel::take_reply_outcome(frame);
      if (!outcome) die(outcome.error());
      return outcome->as_object();
    }
  }

 private:
  void write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          ::write(child_->stdin_pipe().get(), bytes.data() + done, bytes.size() - done);
      if (n <= 0) die("write failed");
      done += static_cast<std::size_t>(n);
    }
  }
  std::optional<platform::Child> child_;
  std::optional<agent_kernel::FrameReader> reader_;
};

}  // namespace

int main(int argc, char** argv) {
  int requests = 10'000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--requests") requests = std::atoi(argv[i + 1]);
  auto rt = agent_kernel::assets();
  if (!rt) die(rt.error());
  const fs::path root = fs::temp_directory_path() / ("kernel-bench-" + std::to_string(::getpid()));

  std::vector<double> host_us, direct_us;
  Usage host_usage, direct_usage;
  {
    auto engine =
        agent_kernel::OwnedChild::launch_with_app(rt->node, rt->script, root / "host", nullptr);
    if (!engine) die(engine.error());
    const agent_kernel::Connection connection = (*engine)->connection();
    auto request = [&](const json::object& payload) {
      auto outcome = connection.request(payload);
      if (!outcome) die(outcome.error());
      return outcome->as_object();
    };
    const std::string id = settled_run(request);
    const json::object snapshot{{"command", "Snapshot"}, {"runId", id}};
    const Usage before = usage();
    for (int i = 0; i < requests; ++i) {
      const auto t0 = Clock::now();
      request(snapshot);
      host_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    host_usage = usage() - before;
  }
  {
    DirectClient client(*rt, root / "direct");
    auto request = [&](const json::object& payload) { return client.request(payload); };
    const std::string id = settled_run(request);
    const json::object snapshot{{"command", "Snapshot"}, {"runId", id}};
    const Usage before = usage();
    for (int i = 0; i < requests; ++i) {
      const auto t0 = Clock::now();
      client.request(snapshot);
      direct_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    direct_usage = usage() - before;
  }
  std::error_code ec;
  fs::remove_all(root, ec);

  const auto host = percentiles(host_us);
  const auto direct = percentiles(direct_us);
  std::printf("kernel_round_trip: %d Snapshot requests each\n", requests);
  // Per request, in this process: CPU time and the times a thread went to
  // sleep (each one a wake-up on the way back).
  const auto per = [&](const Usage& u) {
    return std::pair{u.cpu_us / requests, static_cast<double>(u.switches) / requests};
  };
  const auto [host_cpu, host_sleeps] = per(host_usage);
  const auto [direct_cpu, direct_sleeps] = per(direct_usage);
  std::printf("  Connection::request  p50 %8.1f us  p99 %8.1f us  (%.1f us CPU, %.2f sleeps)\n",
              host.p50, host.p99, host_cpu, host_sleeps);
  std::printf("  direct pipe client   p50 %8.1f us  p99 %8.1f us  (%.1f us CPU, %.2f sleeps)\n",
              direct.p50, direct.p99, direct_cpu, direct_sleeps);
  const double ratio = host.p50 / direct.p50;
  std::printf("  ratio p50 %.2fx, p99 %.2fx\n", ratio, host.p99 / direct.p99);
  const bench::Sides sides{host, direct, "us"};
  bench::print_target("Snapshot round trip, p50 ratio", fmt::format("{:.2f} x", ratio), "<= 1.5 x",
                      ratio <= 1.5, sides);
  bench::print_figure("Snapshot round trip, p99 ratio",
                      fmt::format("{:.2f} x", host.p99 / direct.p99), sides);
  // The processor time a request costs beside the plain client's blocking
  // read: a busy wait for the reply would show here (the 250 us one once
  // kept in Connection::request cost two to three times the plain client's).
  bench::print_figure("Connection::request, CPU time per request (this process)",
                      fmt::format("{:.1f} us", host_cpu), {std::nullopt, std::nullopt, "us"});
  bench::print_figure("direct pipe client, CPU time per request (this process)",
                      fmt::format("{:.1f} us", direct_cpu), {std::nullopt, std::nullopt, "us"});
  const bench::Latency host_ms{host.p50 / 1000.0, host.p99 / 1000.0, host.max / 1000.0, host.count};
  bench::print_target("Connection::request p99", fmt::format("{:.2f} ms", host_ms.p99), "< 5 ms",
                      host.p99 < 5000.0, {host_ms, std::nullopt, "ms"});
  return 0;
}
