// What every benchmark row prints: p50 and p99 of its samples beside its
// reference's, and whether its target was met, spelled the same everywhere
// ("met" / "MISSED") so that a missed target is never hidden.
//
// Each judged row is also appended as one JSON line to the file named by
// ZENDRIK_BENCH_ROWS when it is set: scripts/bench gathers those lines of
// every benchmark into one table (bench/summary.mjs).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The build type CMake was given ("Release", "Debug", …), set for the bench
// support objects.
#ifndef ZENDRIK_BENCH_BUILD_TYPE
#define ZENDRIK_BENCH_BUILD_TYPE "unknown"
#endif

namespace zendrik::bench {

// Whether this program was compiled optimised and without assertions: only
// then do its figures say something about the product.
#if defined(NDEBUG) && defined(__OPTIMIZE__)
inline constexpr bool kOptimised = true;
#else
inline constexpr bool kOptimised = false;
#endif

struct Latency {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
  std::size_t count = 0;
};

// Nearest-rank percentiles (q in [0, 1]) of the samples; zeros when empty.
Latency latency(std::vector<double> samples);
double percentile(std::vector<double> samples, double q);

// The same by a benchmark's own percentile rule (`rule(samples, q)`), for a
// benchmark whose printed figures have always used that rule.
template <class Rule>
Latency latency_by(const std::vector<double>& samples, Rule rule) {
  if (samples.empty()) return {};
  return {rule(samples, 0.5), rule(samples, 0.99),
          *std::max_element(samples.begin(), samples.end()), samples.size()};
}

std::string_view verdict(bool met);

// Milliseconds from `start` to now.
double ms_since(std::chrono::steady_clock::time_point start);
// ours / reference; 0 when the reference measured nothing.
double ratio(double ours, double reference);

// "<name>  p50 X ms  p99 Y ms  (n samples)".
void print_latency(std::string_view name, const Latency& figures, std::string_view unit = "ms");

// The figures a judged row was computed from, in `unit`; either may be
// missing (a throughput row has no percentiles, an absolute goal no
// reference).
struct Sides {
  std::optional<Latency> ours;
  std::optional<Latency> reference;
  std::string_view unit = "ms";
};

// "target <what>: <value> (goal <goal>): met|MISSED"; returns `met`. An
// unoptimised build (a smoke run) prints "no verdict" in place of the
// verdict: its figures say nothing about the product.
bool print_target(std::string_view what, std::string_view value, std::string_view goal, bool met,
                  const Sides& sides = {});

// "figure <what>: <value>": a row the table shows without a goal.
void print_figure(std::string_view what, std::string_view value, const Sides& sides = {});

// A "Vm...:" figure of /proc/self/status (the field with its colon, e.g.
// "VmHWM:"), in KiB; -1 when it is missing.
long status_kib(std::string_view field);

}  // namespace zendrik::bench
