// What every benchmark row prints: p50 and p99 of its samples beside its
// reference's, and whether its target was met, spelled the same everywhere
// ("met" / "MISSED") so that a missed target is never hidden.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::bench {

struct Latency {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
  std::size_t count = 0;
};

// Nearest-rank percentiles (q in [0, 1]) of the samples; zeros when empty.
Latency latency(std::vector<double> samples);
double percentile(std::vector<double> samples, double q);

std::string_view verdict(bool met);

// Milliseconds from `start` to now.
double ms_since(std::chrono::steady_clock::time_point start);
// ours / reference; 0 when the reference measured nothing.
double ratio(double ours, double reference);

// "<name>  p50 X ms  p99 Y ms  (n samples)".
void print_latency(std::string_view name, const Latency& figures, std::string_view unit = "ms");

// "target <what>: <value> (goal <goal>): met|MISSED"; returns `met`.
bool print_target(std::string_view what, std::string_view value, std::string_view goal, bool met);

}  // namespace zendrik::bench
