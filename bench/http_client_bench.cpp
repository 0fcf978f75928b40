// The shared HTTP client against raw libcurl, on the loopback test server,
// measured in the same run:
//  (a) 256 MiB streamed through the pull API, against curl_easy_perform into
//      a discarding callback with the same receive buffer
//      (http::kPullBufferBytes; libcurl's default is 16 KiB): throughput
//      ratio (goal >= 0.8);
//  (b) 1,000 server-sent events 10 ms apart: p50 and p99 delivery latency,
//      against curl_easy_perform (goal: p99 at most 1 ms above raw
//      libcurl's);
//  (c) public_http::request_with_budget across 8 redirects, against 9 plain
//      requests of the client, per round: p50 and p99 (goal: p50 at most
//      1.3x).
// `http_client_bench quick` runs smaller sizes, for a smoke check.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "http/pull_buffer.h"
#include "http/url.h"
#include "public_http/public_http.h"
#include "support/figures.h"
#include "support/loopback_server.h"

namespace {

using namespace std::chrono_literals;
using namespace zendrik;
using bench::Latency;
using Clock = std::chrono::steady_clock;
using test::Exchange;
using test::LoopbackServer;
using test::RecordedRequest;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The steady clock's epoch is arbitrary, but the server's handler runs in this same process, so
// its stamps and the reader's can be subtracted.
std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

// Raw libcurl: one easy handle, everything default but NOSIGNAL, no proxy and
// the pull API's receive buffer.
template <class OnData>
void raw_get(const std::string& url, OnData on_data) {
  // A new handle per call means a new connection per call. client_get likewise builds a new client
  // each time, so both sides pay for their setup.
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // The star matches every host, so proxy settings in the environment cannot divert the loopback
  // traffic.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, http::kPullBufferBytes);
  // Points at this function's own parameter, which lives until curl_easy_perform has returned.
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &on_data);
  // curl_easy_setopt is variadic, so the lambda must become a plain function pointer first; the
  // plus sign forces that conversion.
  curl_easy_setopt(
      handle, CURLOPT_WRITEFUNCTION,
      +[](char* data, std::size_t size, std::size_t count, void* user) {
        (*static_cast<OnData*>(user))(std::string_view(data, size * count));
        // Any other count than the one received would make libcurl abort the transfer with a write
        // error.
        return size * count;
      });
  CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) std::fprintf(stderr, "raw libcurl: %s\n", curl_easy_strerror(code));
  curl_easy_cleanup(handle);
}

// The counterpart of raw_get: it pulls pieces in a loop and hands each to on_data. Errors are
// printed and end the call, so callers notice a short body only by counting bytes.
template <class OnData>
void client_get(const std::string& url, OnData on_data) {
  http::Options options;
  options.no_proxy = true;
  auto client = http::Client::build(std::move(options)).value();
  http::Request request{"GET", url, {}, std::nullopt};
  auto response = client.send(request);
  if (!response) {
    std::fprintf(stderr, "client: %s\n", response.error().text.c_str());
    return;
  }
  while (true) {
    auto piece = response->read();
    if (!piece) {
      std::fprintf(stderr, "client: %s\n", piece.error().text.c_str());
      return;
    }
    // An empty piece marks the end of the body, not a pause in it.
    if (piece->empty()) return;
    on_data(*piece);
  }
}

// Both sides fetch the same body in turn, three rounds each, and the fastest round of each side
// gives its rate.
void throughput(std::size_t mebibytes) {
  const std::string chunk(1 << 20, 'x');
  LoopbackServer server([&](const RecordedRequest&, Exchange& exchange) {
    // The shift turns MiB into bytes: 256 << 20 = 268,435,456. The byte checks below use the same
    // value.
    exchange.head(200, {{"Content-Length", std::to_string(mebibytes << 20)}});
    for (std::size_t i = 0; i < mebibytes && !exchange.peer_gone(); ++i) exchange.write(chunk);
  });
  std::string url = server.url("/bytes");
  // Start values in seconds, far above any real round, so the first round replaces them.
  double best_client = 1e9, best_raw = 1e9;
  for (int round = 0; round < 3; ++round) {
    std::size_t got = 0;
    auto start = Clock::now();
    raw_get(url, [&](std::string_view data) { got += data.size(); });
    best_raw = std::min(best_raw, seconds_since(start));
    if (got != mebibytes << 20) std::fprintf(stderr, "raw libcurl got %zu bytes\n", got);
    got = 0;
    start = Clock::now();
    client_get(url, [&](std::string_view data) { got += data.size(); });
    best_client = std::min(best_client, seconds_since(start));
    if (got != mebibytes << 20) std::fprintf(stderr, "client got %zu bytes\n", got);
  }
  double client_rate = static_cast<double>(mebibytes) / best_client;
  double raw_rate = static_cast<double>(mebibytes) / best_raw;
  fmt::print(
      "(a) {} MiB, best of 3, both with a {} KiB receive buffer: pull API {:.0f} MiB/s, raw "
      "libcurl {:.0f} MiB/s\n",
      mebibytes, http::kPullBufferBytes / 1024, client_rate, raw_rate);
  const double ratio = client_rate / raw_rate;
  bench::print_target("(a) throughput ratio", fmt::format("{:.2f}", ratio), ">= 0.80",
                      ratio >= 0.8);
}

void event_latency(int events) {
  // Each event carries the moment it was written.
  LoopbackServer server([events](const RecordedRequest&, Exchange& exchange) {
    exchange.head(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
    for (int i = 0; i < events && !exchange.peer_gone(); ++i) {
      // The stamp is taken just before the write, so the latency covers the server's write, the
      // socket and the client's delivery.
      exchange.write(fmt::format("data: {}\n\n", now_us()));
      // Spacing the events keeps them from queueing behind each other. It also sets the run time:
      // 1,000 events take at least 10 s per reader.
      exchange.stall(10ms);
    }
    // No Content-Length was sent, so closing the connection is what tells the reader that the body
    // is over.
    exchange.close();
  });
  // Builds the data callback for either side. It keeps a reference to the vector, which must
  // outlive the transfer.
  auto collect = [](std::vector<double>& latencies) {
    return [&latencies](std::string_view data) {
      // Read once per piece, before any parsing, so all events in a piece share one arrival time
      // and the parsing does not add to it.
      std::int64_t at = now_us();
      for (std::size_t pos = data.find("data: "); pos != std::string_view::npos;
           pos = data.find("data: ", pos + 6)) {
        // The 20 characters may reach past the number, but stoll stops at the line end.
        // Microseconds become milliseconds: written at 5,000,000 and read at 5,000,250 gives 0.25.
        latencies.push_back(
            static_cast<double>(at - std::stoll(std::string(data.substr(pos + 6, 20)))) / 1000.0);
      }
    };
  };
  std::vector<double> raw, ours;
  raw_get(server.url("/events"), collect(raw));
  client_get(server.url("/events"), collect(ours));
  const Latency o = bench::latency(ours), r = bench::latency(raw);
  fmt::print("(b) {} events 10 ms apart, delivery latency:\n", events);
  bench::print_latency("    pull API", o);
  bench::print_latency("    raw libcurl", r);
  // The sign is always printed; a positive figure means the pull API's p99 is the slower one.
  bench::print_target("(b) p99 over raw libcurl", fmt::format("{:+.3f} ms", o.p99 - r.p99),
                      "<= +1 ms", o.p99 - r.p99 <= 1.0, {o, r});
}

void redirect_chain(int rounds) {
  LoopbackServer server(test::redirect_chain(302, test::reply(200, {}, "end")));
  public_http::Guard guard;
  guard.resolve =
      [](const std::string&, std::uint16_t port,
         Clock::time_point) -> std::expected<std::vector<http::SocketAddress>, std::string> {
    return std::vector{http::SocketAddress{*http::IpAddress::parse("127.0.0.1"), port}};
  };
  // A loopback address is not public, so the benchmark's guard accepts every address to let the
  // chain through.
  guard.is_public = [](const http::IpAddress&) { return true; };
  std::string chain_url = fmt::format("http://chain.test:{}{}", server.port(), test::chain_path(8));
  std::string plain_url = server.url(test::chain_path(0));

  std::vector<double> guarded, plain;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    // Parsed after the clock has started, so preparing the request counts towards the guarded
    // time.
    boost::urls::url url = http::parse_url(chain_url).value();
    std::string method = "GET";
    http::Headers headers;
    std::optional<std::string> body;
    auto response = public_http::request_with_budget(url, method, headers, body, 10s, guard);
    if (!response) {
      std::fprintf(stderr, "guarded chain: %s\n", response.error().text.c_str());
    } else if (response->read_up_to(100).value_or("") != "end") {
      std::fprintf(stderr, "guarded chain: unexpected answer\n");
    }
    guarded.push_back(seconds_since(start) * 1000);

    start = Clock::now();
    // Following 8 redirects takes 8 requests and a ninth for the final answer, hence 9 plain ones.
    // Each builds its own client.
    for (int i = 0; i < 9; ++i) {
      std::size_t got = 0;
      client_get(plain_url, [&](std::string_view data) { got += data.size(); });
    }
    plain.push_back(seconds_since(start) * 1000);
  }
  const Latency g = bench::latency(guarded), p = bench::latency(plain);
  fmt::print("(c) {} rounds:\n", rounds);
  bench::print_latency("    request_with_budget, 8 redirects", g);
  bench::print_latency("    9 plain requests", p);
  fmt::print("    p99 ratio {:.2f}\n", g.p99 / p.p99);
  bench::print_target("(c) p50 ratio", fmt::format("{:.2f}", g.p50 / p.p50), "<= 1.30",
                      g.p50 <= 1.3 * p.p50, {g, p});
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
  // libcurl's global setup comes before the first easy handle and before the test servers start,
  // as raw_get uses libcurl directly.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  http::global_init();
  throughput(quick ? 32 : 256);
  // Two readers follow one another, so this part takes at least 20 s in full and 2 s in quick
  // mode.
  event_latency(quick ? 100 : 1000);
  redirect_chain(quick ? 10 : 100);
  // Missed goals are only printed; they do not change the exit status.
  return 0;
}
