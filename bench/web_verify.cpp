// Source verification against plain parallel fetching of the same pages,
// measured in the same run.
//  `verify` of 16 search results (512 KiB pages, four of them RSS feeds of
//  dated items) with a date range, through the real reader and a guard that
//  maps "*.test" names to the public-sites stand-in on loopback; alternated
//  with `curl -r 0-524287 --parallel --parallel-max 4` fetching the very
//  URLs verify read in its warm-up round. Target: p50 ≤ 1.5 ×; p99 printed.
//  Printed apart: the same verify over an in-memory reader that hands back
//  the documents of the warm-up round, which is the time spent in judgement
//  and discovery without any fetching.
//   web_verify [--rounds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "platform/process.h"
#include "support/figures.h"
#include "support/loopback_guard.h"
#include "support/node_stand_in.h"
#include "web_research/verification.h"

namespace fs = std::filesystem;
using namespace zendrik;
using namespace zendrik::web_research;
using Clock = std::chrono::steady_clock;

namespace {

// 16 results: 512 KiB pages, the feeds among the first eight so that the
// first pass reads them and the second takes their items.
std::vector<boost::json::value> search_results(int port) {
  std::vector<boost::json::value> results;
  for (int i = 0; i < 16; ++i) {
    const bool feed = i < 8 && i % 2 == 0;
    const std::string url =
        fmt::format("http://bench.test:{}/{}/{}", port, feed ? "feed" : "page", i + 1);
    results.push_back(boost::json::object{{"url", url},
                                          {"title", fmt::format("Bench result {}", i + 1)},
                                          {"snippet", "A page of the verification benchmark."}});
  }
  return results;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  const fs::path source = ZENDRIK_SOURCE_DIR;
  std::optional<test::NodeStandIn> stand_in;
  try {
    stand_in.emplace(source / "stand-ins/public-sites/server.mjs");
  } catch (const std::exception& error) {
    fmt::print(stderr, "could not start the stand-in: {}\n", error.what());
    return 1;
  }
  const int port = stand_in->announced().at("port").to_number<int>();

  auto query = web_content::SearchQuery::parse("bench pages after:2024-01-01 before:2024-12-31");
  if (!query) {
    fmt::print(stderr, "query: {}\n", query.error());
    return 1;
  }
  const auto results = search_results(port);
  const std::size_t limit = results.size();
  const auto guard = test::loopback_guard();
  const verification::Reader network = [&](const std::string& url) {
    return verification::read(url, guard);
  };

  // The warm-up round records what verify reads, for curl and for the
  // in-memory reader.
  std::mutex mutex;
  std::vector<std::string> fetched;
  std::map<std::string, std::expected<verification::Document, std::string>> documents;
  const verification::Reader recording = [&](const std::string& url) {
    auto document = verification::read(url, guard);
    std::lock_guard lock(mutex);
    fetched.push_back(url);
    documents.emplace(url, document);
    return document;
  };
  const auto warm = verification::verify(*query, results, limit, recording);
  std::size_t bytes = 0, feeds = 0;
  for (const auto& [url, document] : documents) {
    if (document) bytes += document->body.size();
    if (url.find("/feed/") != std::string::npos) ++feeds;
  }
  std::printf("verify read %zu URLs (%zu feeds, %zu body bytes), answered %zu, tried %zu\n",
              fetched.size(), feeds, bytes, warm.results.size(), warm.tried);
  if (fetched.empty()) return 1;
  const verification::Reader in_memory = [&](const std::string& url) { return documents.at(url); };

  platform::Command curl("curl");
  curl.args({"-s", "--fail", "--parallel", "--parallel-max", "4", "-r", "0-524287", "--resolve",
             fmt::format("bench.test:{}:127.0.0.1", port)});
  for (const auto& url : fetched) curl.args({"-o", "/dev/null", url});
  curl.set_stdin(platform::Stdio::null)
      .set_stdout(platform::Stdio::null)
      .set_stderr(platform::Stdio::null);
  const auto run_curl = [&] {
    auto child = platform::spawn(curl);
    return child && child->wait().success();
  };

  for (int i = 0; i < 3; ++i) {  // warm-up, not counted
    if (!run_curl()) {
      fmt::print(stderr, "curl failed\n");
      return 1;
    }
    (void)verification::verify(*query, results, limit, network);
  }
  std::vector<double> ours, reference, judging;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    const auto verified = verification::verify(*query, results, limit, network);
    ours.push_back(bench::ms_since(start));
    if (verified.tried != warm.tried) {
      fmt::print(stderr, "verify tried {} URLs, {} in the warm-up\n", verified.tried, warm.tried);
      return 1;
    }
    start = Clock::now();
    if (!run_curl()) return 1;
    reference.push_back(bench::ms_since(start));
    start = Clock::now();
    (void)verification::verify(*query, results, limit, in_memory);
    judging.push_back(bench::ms_since(start));
  }

  const auto lo = bench::latency(ours), lr = bench::latency(reference);
  const auto lj = bench::latency(judging);
  std::printf("%d rounds of 16 results (four RSS feeds) with a date range, 512 KiB pages\n",
              rounds);
  bench::print_latency("verify through the reader (loopback stand-in)", lo);
  bench::print_latency("reference: curl --parallel --parallel-max 4 -r 0-524287, same URLs", lr);
  bench::print_latency("verify over the documents in memory (judgement and discovery)", lj);
  const double p50_ratio = bench::ratio(lo.p50, lr.p50);
  const bool met = bench::print_target("verify p50 / curl p50", fmt::format("{:.2f} x", p50_ratio),
                                       "<= 1.5 x", p50_ratio <= 1.5, {lo, lr});
  bench::print_figure("verify p99 / curl p99",
                      fmt::format("{:.2f} x", bench::ratio(lo.p99, lr.p99)), {lo, lr});
  bench::print_figure("judgement and discovery without fetching, p50",
                      fmt::format("{:.2f} ms ({:.0f} % of verify p50)", lj.p50,
                                  100.0 * bench::ratio(lj.p50, lo.p50)),
                      {lj, lo});
  bench::print_figure("fetching, verify p50 less judgement and discovery p50",
                      fmt::format("{:.2f} ms", lo.p50 - lj.p50), {lo, lr});
  return met ? 0 : 1;
}
