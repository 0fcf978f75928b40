#include "support/figures.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace zendrik::bench {

double percentile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Nearest rank: the smallest sample with at least q of them at or below it.
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

Latency latency(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {percentile(samples, 0.5), percentile(samples, 0.99), samples.back(), samples.size()};
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double ratio(double ours, double reference) {
  return reference > 0 ? ours / reference : 0;
}

std::string_view verdict(bool met) {
  return met ? "met" : "MISSED";
}

void print_latency(std::string_view name, const Latency& figures, std::string_view unit) {
  fmt::print("{:<38} p50 {:9.3f} {}  p99 {:9.3f} {}  max {:9.3f} {}  ({} samples)\n", name,
             figures.p50, unit, figures.p99, unit, figures.max, unit, figures.count);
}

bool print_target(std::string_view what, std::string_view value, std::string_view goal, bool met) {
  fmt::print("target {}: {} (goal {}): {}\n", what, value, goal, verdict(met));
  return met;
}

}  // namespace zendrik::bench
