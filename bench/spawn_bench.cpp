// Starting and reaping /bin/true through platform::command + spawn (program
// resolution, the child environment with child_path, descriptor closing,
// signal reset and its own process group) against a bare posix_spawn +
// waitpid of the same program, measured in the same run. Target: ratio <= 1.25.
//
// Usage: spawn_bench [rounds] [starts per round]
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/child_command.h"
#include "platform/process.h"
#include "support/figures.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kProgram = "/bin/true";

void start_ours() {
  auto command = zendrik::platform::command(kProgram);
  command.new_process_group();
  auto child = zendrik::platform::spawn(command);
  if (!child) throw std::runtime_error("spawn: " + child.error());
  if (!child->wait().success()) throw std::runtime_error("/bin/true failed");
}

void start_reference() {
  char* argv[] = {const_cast<char*>(kProgram), nullptr};
  pid_t pid;
  if (::posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0) {
    throw std::runtime_error("posix_spawn failed");
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

template <typename Fn>
Clock::duration time_starts(Fn&& start, int count) {
  const auto begin = Clock::now();
  for (int i = 0; i < count; ++i) start();
  return Clock::now() - begin;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int per_round = argc > 2 ? std::atoi(argv[2]) : 50;
  if (rounds <= 0 || per_round <= 0) {
    std::fprintf(stderr, "usage: spawn_bench [rounds] [starts per round]\n");
    return 2;
  }
  try {
    time_starts(start_ours, 10);  // warm the caches of both paths
    time_starts(start_reference, 10);
    Clock::duration ours{}, reference{};
    // Each round's mean per start, for the rows' p50/p99.
    std::vector<double> ours_rounds, reference_rounds;
    const auto per_start = [&](Clock::duration d) {
      return std::chrono::duration<double, std::micro>(d).count() / per_round;
    };
    // Alternating rounds share any drift of the machine's load between both.
    for (int round = 0; round < rounds; ++round) {
      const auto ours_round = time_starts(start_ours, per_round);
      const auto reference_round = time_starts(start_reference, per_round);
      ours += ours_round;
      reference += reference_round;
      ours_rounds.push_back(per_start(ours_round));
      reference_rounds.push_back(per_start(reference_round));
    }
    const double starts = static_cast<double>(rounds) * per_round;
    const auto micros = [&](Clock::duration d) {
      return std::chrono::duration<double, std::micro>(d).count() / starts;
    };
    std::printf("platform::command + spawn: %.1f us per start and reap\n", micros(ours));
    std::printf("posix_spawn + waitpid:     %.1f us per start and reap\n", micros(reference));
    const double ratio = micros(ours) / micros(reference);
    std::printf("ratio: %.2f\n", ratio);
    // The figure compares the means over every start; the sides are the
    // rounds' means.
    zendrik::bench::print_target(
        "start and reap of /bin/true, mean ratio", fmt::format("{:.2f} x", ratio), "<= 1.25 x",
        ratio <= 1.25,
        {zendrik::bench::latency(ours_rounds), zendrik::bench::latency(reference_rounds), "us"});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "spawn_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
