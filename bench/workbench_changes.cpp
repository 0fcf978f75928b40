// The changes panel, the status summary and the history on a large
// repository, against plain git doing the same query in the same
// environment, alternated in one run:
//   project_changes in state A (20 modified, 5 staged, 10 untracked)
//     against `git status`; target p50 ≤ 1.2 ×;
//   project_changes in state B (1,000 modified, 600 untracked) against
//     `git status`; printed with its guess ≤ 2 × (the line counts need
//     1,000 content diffs that `git status` does not do);
//   project_git_status against `git status`; target ≤ 1.2 ×;
//   project_git_log, limit 2,000, against the same `git log` line; target
//     ≤ 1.1 ×.
// The repository (100,000 tracked files in 1,000 folders, then 2,000 small
// commits, objects packed, gc.auto 0, its index refreshed once) is built on
// the first run, about 20 s, and kept in the build folder.
//   workbench_changes [--rounds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/figures.h"
#include "support/large_repository.h"
#include "workbench/changes.h"
#include "workbench/git_status.h"

namespace fs = std::filesystem;
using namespace zendrik;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFolders = bench::kLargeFolders;
constexpr int kFilesPerFolder = bench::kLargeFilesPerFolder;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string file_name(int folder, int file) {
  return bench::large_file_name(folder, file);
}

void git(const fs::path& dir, std::vector<std::string> args) {
  bench::bench_git(dir, args);
}

void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Back to the committed tree, then the state's changes.
void set_state(const fs::path& root, int modified, int staged, int untracked) {
  git(root, {"reset", "--quiet", "--hard", "main"});
  git(root, {"clean", "-fdq"});
  git(root, {"update-index", "--refresh", "-q"});
  for (int i = 0; i < modified + staged; ++i) {
    const std::string name = file_name((i * 37) % kFolders, i % kFilesPerFolder);
    write(root / name, fmt::format("changed {}\nsecond line\nthird line\nmore\n", i));
    if (i >= modified) git(root, {"add", name});
  }
  for (int i = 0; i < untracked; ++i)
    write(root / fmt::format("new{:02}/n{:04}.txt", i % 20, i), "new\nfile\n");
}

double git_status_ms(const fs::path& root) {
  const auto start = Clock::now();
  git(root, {"status"});
  return ms_since(start);
}

struct Pair {
  std::vector<double> ours, reference;
};

bool report(std::string_view label, const Pair& pair, double goal, bool judged) {
  const auto ours = bench::latency(pair.ours);
  const auto reference = bench::latency(pair.reference);
  std::printf("\n%.*s\n", static_cast<int>(label.size()), label.data());
  bench::print_latency("ours", ours);
  bench::print_latency("reference", reference);
  const double ratio = ours.p50 / reference.p50;
  if (!judged) {
    std::printf("ratio %.2f x (guess <= %.1f x, not a target): %s\n", ratio, goal,
                ratio <= goal ? "within" : "beyond");
    return true;
  }
  return bench::print_target(fmt::format("{} p50 ratio", label), fmt::format("{:.2f} x", ratio),
                             fmt::format("<= {:.1f} x", goal), ratio <= goal, {ours, reference});
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

  const fs::path base = ZENDRIK_BENCH_REPOSITORY;
  const fs::path root = base / "repository";
  // Our calls and the references run with the same environment.
  bench::isolate_git(base);
  bench::ensure_large_repository(root);
  std::printf("cores: %u\n", std::thread::hardware_concurrency());

  bool all_met = true;
  std::size_t sink = 0;
  const auto changes_against_status = [&](Pair& pair) {
    for (int round = 0; round < rounds; ++round) {
      auto start = Clock::now();
      auto answer = workbench::project_changes(root.native());
      pair.ours.push_back(ms_since(start));
      if (!answer) std::abort();
      sink += answer->size();
      pair.reference.push_back(git_status_ms(root));
    }
  };

  set_state(root, 20, 5, 10);
  git_status_ms(root);  // warm the caches once
  Pair a;
  changes_against_status(a);
  all_met &= report("state A: project_changes / git status", a, 1.2, true);

  Pair status;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    auto answer = workbench::project_git_status(root.native());
    status.ours.push_back(ms_since(start));
    if (!answer) std::abort();
    sink += answer->size();
    status.reference.push_back(git_status_ms(root));
  }
  all_met &= report("state A: project_git_status / git status", status, 1.2, true);

  Pair log;
  const std::vector<std::string> log_line{
      "--no-optional-locks",
      "log",
      "--no-merges",
      "-n",
      "2000",
      "--name-status",
      "--no-renames",
      "--pretty=format:%x1e%H%x1f%h%x1f%an%x1f%ae%x1f%aI%x1f%cI%x1f%s"};
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    auto answer = workbench::project_git_log(root.native(), 2000);
    log.ours.push_back(ms_since(start));
    if (!answer) std::abort();
    sink += answer->size();
    start = Clock::now();
    git(root, log_line);
    log.reference.push_back(ms_since(start));
  }
  all_met &= report("project_git_log 2,000 / the same git log", log, 1.1, true);

  set_state(root, 1'000, 0, 600);
  git_status_ms(root);
  Pair b;
  changes_against_status(b);
  report("state B: project_changes / git status", b, 2.0, false);

  set_state(root, 0, 0, 0);
  std::printf("(checksum %zu)\n", sink % 7);
  return all_met ? 0 : 1;
}
