// The GigaChat proxy's cost over calling GigaChat directly, measured in one
// run against stand-ins/gigachat (HTTPS, test CA made now), the proxy
// in-process, a warm access token unless said otherwise:
// - per request: 1,000 sequential GET models, direct with keep-alive and TLS
//   reused against the proxy (a new loopback connection per request; the
//   personal model list is parsed and rewritten), p50, p99 and time added;
// - per translated event: 2,000 chat chunks 5 ms apart, each stamped by the
//   stand-in with CLOCK_MONOTONIC; the added arrival delay (p50, p99);
// - throughput on one stream: translated events/s against raw events/s read
//   directly;
// - the cold-token extra: the first request with a new key against a warm
//   one.
// The argument "requests" runs the per-request part alone (for profiling).
// The reference is the ~3.25 ms a widely used model-API proxy publishes as
// its added overhead per request.
#include "giga_proxy/giga_state.h"
#include "giga_proxy/proxy.h"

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

// Only divides the measured figure for the report; nothing here measures it.
constexpr double kReferenceAddedMs = 3.25;
// The key that the proxied client sends. It also forms part of the token name used by the direct
// client.
constexpr const char* kKey = "kBench";

// Arrival times are compared with stamps from another process, which works because CLOCK_MONOTONIC
// is shared by all processes on the machine.
std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// State of one response body. delays_ms fills only when stamps is set, and each transfer takes a
// fresh Sink so that half a line never runs into the next response.
struct Sink {
  std::string buffer;  // the current unfinished line
  std::size_t events = 0;
  std::vector<double> delays_ms;  // per event: arrival - stamp
  bool stamps = false;
};

// libcurl hands over the body in pieces that may end in the middle of a line, so only complete
// lines are counted and the rest waits in the buffer. Returning anything but the full length would
// make libcurl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t length = size * count;
  // Read before any parsing, so the cost of this function stays out of the delay. All events in
  // one piece share this arrival time.
  std::int64_t now = sink->stamps ? monotonic_ns() : 0;
  sink->buffer.append(data, length);
  std::size_t from = 0;
  // After "data: {1}", a newline and "data: {2", one event is counted and from points just behind
  // the newline; the unfinished "data: {2" stays for the next call.
  for (std::size_t newline; (newline = sink->buffer.find('\n', from)) != std::string::npos;
       from = newline + 1) {
    std::string_view line(sink->buffer.data() + from, newline - from);
    // Skips the blank lines between events and data lines that hold no JSON object.
    if (!line.starts_with("data: {")) continue;
    ++sink->events;
    if (sink->stamps) {
      if (auto at = line.find("\"id\":\""); at != std::string_view::npos) {
        // The searched text is 6 characters long, so the value starts at at + 6. stoll stops at
        // the first character that is no digit, but the id has to begin with the stamp, or it
        // throws.
        std::int64_t stamp = std::stoll(std::string(line.substr(at + 6, 20)));
        // Both times are in nanoseconds; dividing by 1e6 gives milliseconds.
        sink->delays_ms.push_back(static_cast<double>(now - stamp) / 1e6);
      }
    }
  }
  // Removes all finished lines in one go after the loop, not one by one, which would move the rest
  // of the buffer for each event.
  sink->buffer.erase(0, from);
  return length;
}

// Owns one curl handle and its header list. Reusing the handle lets curl keep a connection open
// between requests. Pass it by reference: a copy would free both members twice.
struct Handle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  Handle(const std::string& ca, const std::string& authorization) {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The star turns off proxies for every host, so requests go straight to the loopback
    // addresses.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    // Limits a whole transfer, not a pause in it. The paced stream of 2,000 events 5 ms apart
    // needs about 10 of these 60 seconds.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    // curl_slist_append copies the text, so the temporary string may go away.
    headers = curl_slist_append(headers, ("Authorization: Bearer " + authorization).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  }
  ~Handle() {
    // The handle goes first, since it still points to the header list, which curl does not copy.
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
  }
  // One request; gives its time in ms, or a negative number on failure.
  double get(const std::string& url, Sink& sink) {
    // Set on each call, because the Sink of the call before may no longer exist.
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Puts the handle back to GET in case its last request was a POST.
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    auto start = Clock::now();
    return curl_easy_perform(h) == CURLE_OK ? ms_since(start) : -1;
  }
  double post(const std::string& url, const std::string& body, Sink& sink) {
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Makes the request a POST. curl keeps only the pointer, so body has to live until the
    // transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    auto start = Clock::now();
    return curl_easy_perform(h) == CURLE_OK ? ms_since(start) : -1;
  }
};

// Stops after count requests or 20 seconds, whichever comes first, and leaves failed requests out.
// The result can therefore be shorter than count, and the report prints the real numbers.
std::vector<double> sequential_gets(Handle& handle, const std::string& url, int count) {
  std::vector<double> ms;
  auto end = Clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < count && Clock::now() < end; ++i) {
    Sink sink;
    if (double t = handle.get(url, sink); t >= 0) ms.push_back(t);
  }
  return ms;
}

// Doubled braces are fmt's way to write a single one. bench_body(2000, 5) ends in
// "bench":{"n":2000,"gap_ms":5}}, the part that sets the number of events and the gap between
// them.
std::string bench_body(int events, int gap_ms) {
  return fmt::format(
      R"({{"model":"GigaChat","stream":true,"messages":[{{"role":"user","content":"x"}}],)"
      R"("bench":{{"n":{},"gap_ms":{}}}}})",
      events, gap_ms);
}

}  // namespace

int main(int argc, char** argv) {
  // "requests": the per-request part alone, for profiling it.
  const bool requests_only = argc > 1 && std::string_view(argv[1]) == "requests";
  // Done before any handle exists and before the proxy starts in this process.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The process id keeps the folders of runs at the same time apart.
  auto dir = std::filesystem::temp_directory_path() / fmt::format("giga-bench-{}", ::getpid());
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
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }

  platform::Command node("node");
  node.arg((source / "stand-ins/gigachat/server.mjs").string())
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
  // Collects output until the first newline. Each wait lasts at most 10 seconds; a timeout, an
  // error or a closed pipe also ends the loop, and the parse below then decides.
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
  auto origin = [&](const char* name) {
    return fmt::format("https://127.0.0.1:{}", ports->at(name).to_number<int>());
  };
  std::string direct = origin("api") + "/api/v1";
  ::setenv("ZENDRIK_EXTRA_CA_FILE", ca.c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("ZENDRIK_GIGACHAT_API_BASE", direct.c_str(), 1);
  ::setenv("ZENDRIK_GIGACHAT_SECOND_BASE", (origin("second") + "/v1").c_str(), 1);
  ::setenv("ZENDRIK_GIGACHAT_OAUTH_URL", (origin("oauth") + "/api/v2/oauth").c_str(), 1);
  auto local =
      giga_proxy::ensure(std::make_shared<giga_proxy::GigaProxyState>(), "", "GIGACHAT_API_PERS");
  if (!local) {
    fmt::print(stderr, "the proxy did not start: {}\n", local.error());
    return 1;
  }

  // The cold token: the first proxied request of a key fetches it.
  Handle proxy(ca, kKey);
  Sink first;
  // Has to be the first request with this key: the warm-up and all later figures count on a token
  // already being there.
  double cold_ms = proxy.get(*local + "/models", first);
  // The direct client uses the token the proxy was issued for the key.
  Handle direct_handle(ca, fmt::format("tok-{}-1", kKey));

  // Per request.
  sequential_gets(direct_handle, direct + "/models", 50);  // warm up
  // Fifty untimed requests per side get the first connection and other one-time work out of the
  // samples.
  sequential_gets(proxy, *local + "/models", 50);
  auto direct_ms = sequential_gets(direct_handle, direct + "/models", 1000);
  auto proxy_ms = sequential_gets(proxy, *local + "/models", 1000);
  // The difference of two medians, not the median of differences, because the requests were not
  // made in pairs.
  double added = percentile(proxy_ms, 0.5) - percentile(direct_ms, 0.5);
  double added_p99 = percentile(proxy_ms, 0.99) - percentile(direct_ms, 0.99);
  fmt::print("per request (GET models, {} direct / {} proxied)\n", direct_ms.size(),
             proxy_ms.size());
  fmt::print("  direct  p50 {:.3f} ms  p99 {:.3f} ms\n", percentile(direct_ms, 0.5),
             percentile(direct_ms, 0.99));
  fmt::print("  proxy   p50 {:.3f} ms  p99 {:.3f} ms\n", percentile(proxy_ms, 0.5),
             percentile(proxy_ms, 0.99));
  fmt::print("  added p50 {:.3f} ms, p99 {:.3f} ms\n", added, added_p99);
  fmt::print("  ratio to the {:.2f} ms reference: {:.3f}\n", kReferenceAddedMs,
             added / kReferenceAddedMs);
  // Ours comes first and the reference second, here and in the other pairs below.
  const bench::Sides request_sides{zendrik::bench::latency_by(proxy_ms, percentile),
                                   zendrik::bench::latency_by(direct_ms, percentile)};
  bench::print_target("per request, added p50", fmt::format("{:.3f} ms", added), "<= 0.5 ms",
                      added <= 0.5, request_sides);
  // 0.15 x 3.25 ms is 0.4875 ms, so this goal is slightly tighter than the 0.5 ms above.
  bench::print_target(
      fmt::format("per request, added p50 / the {:.2f} ms reference", kReferenceAddedMs),
      fmt::format("{:.3f} x", added / kReferenceAddedMs), "<= 0.15 x",
      added / kReferenceAddedMs <= 0.15, request_sides);
  fmt::print("cold token: first request {:.3f} ms, {:.3f} ms over a warm p50\n", cold_ms,
             cold_ms - percentile(proxy_ms, 0.5));
  // Ours: the one cold request; the reference: the warm requests.
  bench::print_figure("cold token, first request over a warm p50",
                      fmt::format("{:.3f} ms", cold_ms - percentile(proxy_ms, 0.5)),
                      {zendrik::bench::latency_by({cold_ms}, percentile),
                       zendrik::bench::latency_by(proxy_ms, percentile)});

  if (requests_only) {
    stand_in->stop_group(SIGTERM);
    stand_in->wait();
    std::filesystem::remove_all(dir);
    return 0;
  }

  // Per translated event.
  auto stamped = [&](Handle& handle, const std::string& base) {
    Sink sink;
    sink.stamps = true;
    handle.post(base + "/chat/completions", bench_body(2000, 5), sink);
    return sink;
  };
  Sink direct_events = stamped(direct_handle, direct);
  Sink proxy_events = stamped(proxy, *local);
  fmt::print("per translated event ({} direct / {} proxied, 5 ms apart)\n",
             direct_events.delays_ms.size(), proxy_events.delays_ms.size());
  fmt::print("  direct delay p50 {:.3f} ms  p99 {:.3f} ms\n",
             percentile(direct_events.delays_ms, 0.5), percentile(direct_events.delays_ms, 0.99));
  fmt::print("  proxy  delay p50 {:.3f} ms  p99 {:.3f} ms\n",
             percentile(proxy_events.delays_ms, 0.5), percentile(proxy_events.delays_ms, 0.99));
  double event_p50 =
      percentile(proxy_events.delays_ms, 0.5) - percentile(direct_events.delays_ms, 0.5);
  double event_p99 =
      percentile(proxy_events.delays_ms, 0.99) - percentile(direct_events.delays_ms, 0.99);
  fmt::print("  added p50 {:.3f} ms, p99 {:.3f} ms\n", event_p50, event_p99);
  const bench::Sides event_sides{zendrik::bench::latency_by(proxy_events.delays_ms, percentile),
                                 zendrik::bench::latency_by(direct_events.delays_ms, percentile)};
  bench::print_target("per translated event, added p50", fmt::format("{:.3f} ms", event_p50),
                      "<= 0.2 ms", event_p50 <= 0.2, event_sides);
  bench::print_target("per translated event, added p99", fmt::format("{:.3f} ms", event_p99),
                      "<= 1 ms", event_p99 <= 1, event_sides);

  // Throughput on one stream.
  auto burst = [&](Handle& handle, const std::string& base) {
    // stamps stays off, so the callback reads no clock and parses no ids, and the rate is not held
    // down by the measuring.
    Sink sink;
    double ms = handle.post(base + "/chat/completions", bench_body(200'000, 0), sink);
    // 200,000 events in 4,000 ms give 50,000 events/s. A failed transfer returns -1 and counts as
    // a rate of 0.
    return ms > 0 ? static_cast<double>(sink.events) / (ms / 1000) : 0.0;
  };
  double raw_rate = burst(direct_handle, direct);
  double translated_rate = burst(proxy, *local);
  // The ratio is printed as 0 when the raw stream failed, which avoids a division by zero.
  fmt::print(
      "one stream of 200,000 events\n  raw {:.0f} events/s  translated {:.0f} events/s  "
      "ratio {:.3f}\n",
      raw_rate, translated_rate, raw_rate > 0 ? translated_rate / raw_rate : 0.0);
  // The goal is a fixed rate, not a share of the raw one, so no pair of latencies goes with it.
  bench::print_target("one stream, translated events/s",
                      fmt::format("{:.0f} events/s", translated_rate), ">= 20000 events/s",
                      translated_rate >= 20'000);

  stand_in->stop_group(SIGTERM);
  stand_in->wait();
  std::filesystem::remove_all(dir);
  // Missed targets are printed only; a non-zero status comes from the set-up steps above.
  return 0;
}
