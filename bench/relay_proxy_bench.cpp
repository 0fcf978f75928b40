// The relay proxy's cost over calling the provider directly, measured in one
// run against the OpenAI-compatible stand-in (HTTPS, test CA made now):
// - per request: 1,000 sequential GET /v1/models, direct with keep-alive and
//   TLS reused (what an SDK user gets) against the relay (a new loopback
//   connection per request), p50 and p99 and the time added;
// - per event: 2,000 events 5 ms apart, each stamped by the stand-in with
//   CLOCK_MONOTONIC; the added arrival delay (p50, p99) and client reads per
//   event;
// - throughput: 256 MiB of server-sent events, MB/s each way.
// Each part is bounded to about 30 s; the argument "requests" runs the
// per-request part alone (for profiling). The reference is the ~3.25 ms a widely
// used model-API proxy publishes as its added overhead per request.
#include "relay_proxy/registration.h"
#include "relay_proxy/relay_state.h"

#include "lib/json.h"
#include "platform/process.h"
#include "support/figures.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {
using namespace zendrik;
using Clock = std::chrono::steady_clock;

// Used for a ratio that is printed only; the judged limit for added time is the 0.5 ms below.
constexpr double kReferenceAddedMs = 3.25;

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Takes a copy, so sorting leaves the caller's samples in arrival order.
double percentile(std::vector<double> values, double p) {
  // Must come first: with no values, size() - 1 would wrap around.
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Rounds to the nearest rank. For 1,000 values, p 0.5 gives 499.5 + 0.5 = index 500, and p 0.99
  // gives 989.01 + 0.5, cut to index 989.
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// What on_body gathers over one or more transfers. A curl handle keeps a bare pointer to it, so it
// must outlive every transfer that uses that handle.
struct Sink {
  std::string buffer;     // the current unfinished line
  std::size_t reads = 0;  // write-callback calls
  std::size_t bytes = 0;
  std::vector<double> delays_ms;  // per event: arrival - stamp
  // While this is off, bodies are counted and dropped, so the 256 MiB transfer is neither stored
  // nor parsed.
  bool collect_events = false;
};

// Called by libcurl for each piece of a body, with the CURLOPT_WRITEDATA pointer as user.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t length = size * count;
  ++sink->reads;
  sink->bytes += length;
  if (sink->collect_events) {
    // Read once, before parsing, so all events in this piece share one arrival time and the work
    // below does not add to their delays.
    std::int64_t now = monotonic_ns();
    sink->buffer.append(data, length);
    // A piece may end in the middle of a line; the rest stays in the buffer until a later call
    // brings the newline.
    for (std::size_t newline; (newline = sink->buffer.find('\n')) != std::string::npos;) {
      std::string line = sink->buffer.substr(0, newline);
      sink->buffer.erase(0, newline + 1);
      if (auto at = line.find("{\"t\":\""); at != std::string::npos) {
        // The marker is six characters long, and stoll stops at the first non-digit. A stamp of
        // 5,000,000,000 read at 5,000,250,000 gives 0.25 ms.
        std::int64_t stamp = std::stoll(line.substr(at + 6));
        sink->delays_ms.push_back(static_cast<double>(now - stamp) / 1e6);
      }
    }
  }
  // Any other value would make libcurl abort the transfer with a write error.
  return length;
}

// The caller owns the handle and must clean it up. A handle keeps its connection between
// transfers, which is what lets the direct side reuse TLS. libcurl copies the CA path but not the
// sink.
CURL* make_handle(const std::string& ca, Sink& sink) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Turns proxies off for every host, so the loopback requests go straight to their port.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // Limits each transfer; the event stream needs about 10 s of it.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  return h;
}

// May return fewer than count samples, or none: failed transfers are left out and the deadline can
// end the loop early.
std::vector<double> sequential_requests(CURL* h, const std::string& url, int count) {
  std::vector<double> ms;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Two measured runs of at most about 14 s each keep the per-request part near its 30 s bound.
  // The deadline is tested between requests, so one already started may run past it.
  auto end = Clock::now() + std::chrono::seconds(14);
  for (int i = 0; i < count && Clock::now() < end; ++i) {
    auto start = Clock::now();
    if (curl_easy_perform(h) != CURLE_OK) continue;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  // "requests": the per-request part alone, for profiling it.
  const bool requests_only = argc > 1 && std::string_view(argv[1]) == "requests";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The process id keeps the folders of simultaneous runs apart.
  auto dir = std::filesystem::temp_directory_path() / fmt::format("relay-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const std::filesystem::path source = ZENDRIK_SOURCE_DIR;
  {
    platform::Command ca(source / "tests/support/make-test-ca.sh");
    ca.arg((dir / "ca").string())
        .set_stdout(platform::Stdio::null)
        .set_stderr(platform::Stdio::null);
    auto child = platform::spawn(ca);
    if (!child || !child->wait().success()) {
      fmt::print(stderr, "could not make the test CA\n");
      return 1;
    }
  }
  std::string ca = (dir / "ca/ca.pem").string();
  ::setenv("ZENDRIK_EXTRA_CA_FILE", ca.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  // Code that honours these variables could otherwise send the loopback traffic through a proxy
  // and distort the figures.
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }

  platform::Command node("node");
  node.arg((source / "stand-ins/openai-compatible/server.mjs").string())
      .args({"--cert", (dir / "ca/server.pem").string(), "--key", (dir / "ca/server.key").string()})
      .set_stdout(platform::Stdio::pipe)
      .set_stdin(platform::Stdio::null)
      .new_process_group();
  auto stand_in = platform::spawn(node);
  if (!stand_in) {
    fmt::print(stderr, "could not start the stand-in: {}\n", stand_in.error());
    return 1;
  }
  std::string line;
  pollfd wait{stand_in->stdout_pipe().get(), POLLIN, 0};
  // Collects output until a whole line has arrived. The 10 s limit applies to each wait, not to
  // the total; on a timeout or end of output, whatever was read goes to the parser, which then
  // decides.
  while (line.find('\n') == std::string::npos && ::poll(&wait, 1, 10'000) > 0) {
    char buffer[256];
    ssize_t n = ::read(wait.fd, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, n);
  }
  auto ports = parse_json(line);
  if (!ports) {
    fmt::print(stderr, "the stand-in printed no ports\n");
    return 1;
  }
  std::string direct = fmt::format("https://127.0.0.1:{}", ports->at("https").to_number<int>());
  auto relayed =
      relay_proxy::relay_proxy_url(direct + "/v1", std::make_shared<relay_proxy::RelayState>());
  if (!relayed) {
    fmt::print(stderr, "registration failed: {}\n", relayed.error());
    return 1;
  }
  // Relies on the returned URL ending in these three characters. With them gone, both sides can
  // append the same paths, including the /bench ones outside /v1.
  std::string relay_base = relayed->substr(0, relayed->size() - 3);  // without "/v1"

  // Per request.
  Sink sink;
  CURL* direct_handle = make_handle(ca, sink);
  CURL* relay_handle = make_handle(ca, sink);
  // Opens the connections, so the direct side's TLS handshake is not among the measured requests.
  sequential_requests(direct_handle, direct + "/v1/models", 50);  // warm up
  sequential_requests(relay_handle, relay_base + "/v1/models", 50);
  auto direct_ms = sequential_requests(direct_handle, direct + "/v1/models", 1000);
  auto relay_ms = sequential_requests(relay_handle, relay_base + "/v1/models", 1000);
  // Subtracts percentiles, since the two series are not paired. With p50s of 0.2 ms and 0.5 ms the
  // added time is 0.3 ms, or 0.092 of the reference.
  double added = percentile(relay_ms, 0.5) - percentile(direct_ms, 0.5);
  double added_p99 = percentile(relay_ms, 0.99) - percentile(direct_ms, 0.99);
  fmt::print("per request (GET /v1/models, {} direct / {} relayed)\n", direct_ms.size(),
             relay_ms.size());
  fmt::print("  direct  p50 {:.3f} ms  p99 {:.3f} ms\n", percentile(direct_ms, 0.5),
             percentile(direct_ms, 0.99));
  fmt::print("  relay   p50 {:.3f} ms  p99 {:.3f} ms\n", percentile(relay_ms, 0.5),
             percentile(relay_ms, 0.99));
  fmt::print("  added p50 {:.3f} ms, p99 {:.3f} ms\n", added, added_p99);
  fmt::print("  ratio to the {:.2f} ms reference: {:.3f}\n", kReferenceAddedMs,
             added / kReferenceAddedMs);
  // Uses this file's percentile, so the figures passed on follow the same rounding as those
  // printed above.
  const bench::Sides request_sides{zendrik::bench::latency_by(relay_ms, percentile),
                                   zendrik::bench::latency_by(direct_ms, percentile)};
  bench::print_target("per request, added p50", fmt::format("{:.3f} ms", added), "<= 0.5 ms",
                      added <= 0.5, request_sides);
  bench::print_figure(
      fmt::format("per request, added p50 / the {:.2f} ms reference", kReferenceAddedMs),
      fmt::format("{:.3f} x", added / kReferenceAddedMs), request_sides);

  if (requests_only) {
    stand_in->stop_group(SIGTERM);
    stand_in->wait();
    std::filesystem::remove_all(dir);
    return 0;
  }

  // Per event.
  auto events = [&](CURL* h, const std::string& base) {
    Sink s;
    s.collect_events = true;
    // Points the handle at a local object, so the shared sink has to be restored before returning,
    // or the handle would keep a dangling pointer.
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
    // 2,000 events 5 ms apart take about 10 s a side.
    std::string url = base + "/bench/events?n=2000&gap_ms=5";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    return s;
  };
  Sink direct_events = events(direct_handle, direct);
  Sink relay_events = events(relay_handle, relay_base);
  double event_p50 =
      percentile(relay_events.delays_ms, 0.5) - percentile(direct_events.delays_ms, 0.5);
  double event_p99 =
      percentile(relay_events.delays_ms, 0.99) - percentile(direct_events.delays_ms, 0.99);
  fmt::print("per event ({} direct / {} relayed events, 5 ms apart)\n",
             direct_events.delays_ms.size(), relay_events.delays_ms.size());
  fmt::print("  direct delay p50 {:.3f} ms  p99 {:.3f} ms\n",
             percentile(direct_events.delays_ms, 0.5), percentile(direct_events.delays_ms, 0.99));
  fmt::print("  relay  delay p50 {:.3f} ms  p99 {:.3f} ms\n",
             percentile(relay_events.delays_ms, 0.5), percentile(relay_events.delays_ms, 0.99));
  fmt::print("  added p50 {:.3f} ms, p99 {:.3f} ms\n", event_p50, event_p99);
  const bench::Sides event_sides{zendrik::bench::latency_by(relay_events.delays_ms, percentile),
                                 zendrik::bench::latency_by(direct_events.delays_ms, percentile)};
  bench::print_target("per event, added p50", fmt::format("{:.3f} ms", event_p50), "<= 0.1 ms",
                      event_p50 <= 0.1, event_sides);
  bench::print_target("per event, added p99", fmt::format("{:.3f} ms", event_p99), "<= 1 ms",
                      event_p99 <= 1, event_sides);
  auto per_event = [](const Sink& s) {
    // Without events the answer is 0, which the target below counts as a miss.
    return s.delays_ms.empty() ? 0.0 : static_cast<double>(s.reads) / s.delays_ms.size();
  };
  double relay_reads = per_event(relay_events);
  fmt::print("  client reads per event: direct {:.2f}, relay {:.2f}\n", per_event(direct_events),
             relay_reads);
  // Bounds how often the relay splits an event: 2,009 reads for 2,000 events give 1.0045 and pass,
  // 2,010 give 1.005 and miss. Events that arrive together lower the figure.
  bench::print_target("per event, relay client reads per event", fmt::format("{:.3f}", relay_reads),
                      "< 1.005", relay_reads > 0 && relay_reads < 1.005);

  // Throughput.
  auto bulk = [&](CURL* h, const std::string& base) {
    Sink s;
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
    std::string url = base + "/bench/bulk?mib=256";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // The time covers the whole transfer, including the wait for the first byte.
    auto start = Clock::now();
    curl_easy_perform(h);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // MB here means 1,000,000 bytes: 256 MiB are 268,435,456 bytes, so 0.5 s would give 536.9
    // MB/s.
    return static_cast<double>(s.bytes) / 1e6 / seconds;
  };
  double direct_mbs = bulk(direct_handle, direct);
  double relay_mbs = bulk(relay_handle, relay_base);
  fmt::print("throughput (256 MiB of SSE)\n  direct {:.1f} MB/s  relay {:.1f} MB/s  ratio {:.3f}\n",
             direct_mbs, relay_mbs, relay_mbs / direct_mbs);
  bench::print_target("throughput of 256 MiB of SSE, ratio",
                      fmt::format("{:.3f} x", relay_mbs / direct_mbs), ">= 0.5 x",
                      relay_mbs / direct_mbs >= 0.5);

  curl_easy_cleanup(direct_handle);
  curl_easy_cleanup(relay_handle);
  stand_in->stop_group(SIGTERM);
  stand_in->wait();
  std::filesystem::remove_all(dir);
  // Targets do not enter the exit status; a miss shows in the printed lines.
  return 0;
}
