#include "support/figures.h"

#include <errno.h>  // program_invocation_short_name

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace zendrik::bench {

namespace {

// JSON string body: the row names and figures are our own ASCII/UTF-8
// texts, so quotes, backslashes and control characters are all that need
// escaping.
std::string json_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// JSON has no infinities or NaN.
std::string json_number(double value) {
  return std::isfinite(value) ? fmt::format("{}", value) : std::string("null");
}

std::string json_latency(const std::optional<Latency>& l) {
  if (!l) return "null";
  return fmt::format(R"({{"p50":{},"p99":{},"max":{},"count":{}}})", json_number(l->p50),
                     json_number(l->p99), json_number(l->max), l->count);
}

// The rows file, opened before main: a benchmark that drops its privileges
// partway (to run commands as an ordinary user) could no longer open it.
std::FILE* rows_file() {
  static std::FILE* const file = [] {
    const char* path = std::getenv("ZENDRIK_BENCH_ROWS");
    if (path == nullptr || *path == '\0') return static_cast<std::FILE*>(nullptr);
    std::FILE* opened = std::fopen(path, "ae");
    if (opened == nullptr) std::fprintf(stderr, "bench: cannot append to %s\n", path);
    return opened;
  }();
  return file;
}

[[gnu::constructor]] void open_rows_file() {
  rows_file();
}

// `goal` empty: a figure without a goal (null in the row).
void append_row(std::string_view what, std::string_view value, std::string_view goal, bool met,
                const Sides& sides) {
  std::FILE* file = rows_file();
  if (file == nullptr) return;
  const std::string line = fmt::format(
      R"({{"bench":"{}","row":"{}","value":"{}","goal":{},"met":{},"build":"{}",)"
      R"("optimised":{},"unit":"{}","ours":{},"reference":{}}})"
      "\n",
      json_text(program_invocation_short_name), json_text(what), json_text(value),
      goal.empty() ? std::string("null") : fmt::format("\"{}\"", json_text(goal)),
      met ? "true" : "false", json_text(ZENDRIK_BENCH_BUILD_TYPE), kOptimised ? "true" : "false",
      json_text(sides.unit), json_latency(sides.ours), json_latency(sides.reference));
  std::fputs(line.c_str(), file);
  std::fflush(file);
}

}  // namespace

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

bool print_target(std::string_view what, std::string_view value, std::string_view goal, bool met,
                  const Sides& sides) {
  fmt::print("target {}: {} (goal {}): {}\n", what, value, goal,
             kOptimised ? verdict(met)
                        : std::string_view("no verdict (" ZENDRIK_BENCH_BUILD_TYPE " build)"));
  append_row(what, value, goal, met, sides);
  std::fflush(stdout);
  return met;
}

void print_figure(std::string_view what, std::string_view value, const Sides& sides) {
  fmt::print("figure {}: {}\n", what, value);
  append_row(what, value, {}, true, sides);
  std::fflush(stdout);
}

long status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
  return -1;
}

}  // namespace zendrik::bench
