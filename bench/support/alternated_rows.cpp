/*
 * Times two functions that do the same work in turn and judges the first by the ratio of their
 * p50s. Each round adds one sample to either side, and latency() condenses the samples into the
 * figures that are printed and compared. A failed call ends the run before its row prints any
 * figures, and later rows are not started.
 */
#include "support/alternated_rows.h"

#include "support/figures.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zendrik::bench {

std::optional<bool> run_alternated(const std::vector<AlternatedRow>& rows) {
  using Clock = std::chrono::steady_clock;
  bool all_met = true;
  for (const auto& row : rows) {
    for (int i = 0; i < row.warm_up; ++i) {
      if (!row.ours() || !row.reference()) {
        fmt::print(stderr, "{}: a warm-up round failed\n", row.name);
        return std::nullopt;
      }
    }
    std::vector<double> ours, reference;
    for (int i = 0; i < row.rounds; ++i) {
      bool ok = true;
      auto start = Clock::now();
      // The &= does not short-circuit, so after a failure the remaining calls of both sides still
      // run, and the round is rejected once both are done.
      for (int n = 0; n < row.per_sample; ++n) ok &= row.ours();
      ours.push_back(ms_since(start) / row.per_sample);
      start = Clock::now();
      for (int n = 0; n < row.per_sample; ++n) ok &= row.reference();
      reference.push_back(ms_since(start) / row.per_sample);
      if (!ok) {
        fmt::print(stderr, "{}: round {} failed\n", row.name, i);
        return std::nullopt;
      }
    }
    const auto lo = latency(ours), lr = latency(reference);
    std::printf("%s, %d rounds\n", row.name.c_str(), row.rounds);
    print_latency(row.ours_label, lo);
    print_latency(row.reference_label, lr);
    const double p50_ratio = ratio(lo.p50, lr.p50);
    // The &= also calls print_target after an earlier row has missed its goal, so that row's
    // figures are still printed.
    all_met &= print_target(fmt::format("{}: p50 / reference p50", row.name),
                            fmt::format("{:.2f} x", p50_ratio),
                            fmt::format("<= {:.1f} x", row.goal), p50_ratio <= row.goal, {lo, lr});
    print_figure(fmt::format("{}: p99 / reference p99", row.name),
                 fmt::format("{:.2f} x", ratio(lo.p99, lr.p99)), {lo, lr});
  }
  return all_met;
}

int rounds_option(int argc, char** argv, int fallback) {
  // Stops one short of argc so that argv[i + 1] is a real argument: a trailing "--rounds" yields
  // the fallback.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) return std::max(1, std::atoi(argv[i + 1]));
  }
  return fallback;
}

void drop_proxy_settings() {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
}

}  // namespace zendrik::bench
