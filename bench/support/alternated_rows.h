// Rows whose work and reference each do one round's work, timed round by
// round in alternation, each judged by its p50 ratio with the p99 ratio
// printed beside it; and the start that the network benchmarks share.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zendrik::bench {

struct AlternatedRow {
  std::string name;
  std::string ours_label;
  std::string reference_label;
  // One call each; false when the call failed.
  std::function<bool()> ours;
  std::function<bool()> reference;
  double goal = 1.3;  // p50 ratio
  int rounds = 1;
  int warm_up = 5;     // rounds of both, not counted
  int per_sample = 1;  // calls timed together; the sample is their mean
};

// Runs the rows in order and prints their figures: whether every row met its
// goal, or nothing (with a line on stderr) when a call failed.
std::optional<bool> run_alternated(const std::vector<AlternatedRow>& rows);

// The number after "--rounds", at least 1, or `fallback`.
int rounds_option(int argc, char** argv, int fallback);

// Forgets the proxy settings of the environment, so loopback stand-ins are
// reached directly by both sides.
void drop_proxy_settings();

}  // namespace zendrik::bench
