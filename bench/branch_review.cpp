// The branch review and the worktree carry-over on the 100,000-file
// repository, against plain git doing the same work in the same
// environment, alternated in one run:
//   project_compare_changes for a branch of 2,000 changed files against
//     the same two `git diff` lines (numstat, then name-status) run one
//     after the other; target p50 ≤ 1.1 ×;
//   project_create_worktree carrying 1,000 modified files (500 staged, 500
//     unstaged) and 500 untracked files of 50 MiB together, against the
//     same steps in plain git (both patches, the untracked list, worktree
//     add, two applies) and `cp --parents -p` of the untracked files;
//     target p50 ≤ 1.2 ×.
// Worktrees and their branches are removed between rounds, outside the
// timing.
//   branch_review [--rounds N] [--worktree-rounds N]   (0 worktree rounds: the
//   comparison alone)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/process.h"
#include "support/figures.h"
#include "support/large_repository.h"
#include "workbench/branch_review.h"
#include "workbench/worktree.h"

namespace fs = std::filesystem;
using namespace zendrik;
using Clock = std::chrono::steady_clock;

namespace {

// Also the total that every project_compare_changes answer is checked against.
constexpr int kBranchChanges = 2'000;
// The first kStaged file indexes are staged and the next kUnstaged are only modified, so the two
// sets never overlap.
constexpr int kStaged = 500;
constexpr int kUnstaged = 500;
constexpr int kUntracked = 500;
// 50 x 1,048,576 = 52,428,800 bytes for all the untracked files together.
constexpr std::size_t kUntrackedBytes = 50u << 20;

// Creates missing parent folders and replaces what the file held.
void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Reads in binary, so the NUL separators of a -z list survive. A file that cannot be opened gives
// an empty string.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// git with its standard output into `out` (or discarded); aborts on failure.
void git_into(const fs::path& dir, const std::vector<std::string>& args, const fs::path& out = {}) {
  platform::Command command("git");
  command.arg("-C").arg(dir.native()).args(args);
  command.set_stdin(platform::Stdio::null);
  command.set_stderr(platform::Stdio::null);
  int fd = -1;
  // An empty path, the default, means the output is discarded.
  if (out.empty()) {
    command.set_stdout(platform::Stdio::null);
  } else {
    // O_TRUNC drops the patch or list of an earlier round, which would otherwise leave its tail
    // behind a shorter one. O_CLOEXEC keeps this descriptor from staying open in a started
    // program.
    fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    command.stdout_to_file(fd);
  }
  auto child = platform::spawn(command);
  // Closed only after the spawn, which still needs it to set up the child's output.
  if (fd >= 0) ::close(fd);
  // A git step that failed early would count as a fast reference and spoil the ratio, so the run
  // ends here.
  if (!child || !child->wait().success()) {
    std::fprintf(stderr, "git %s failed\n", args.empty() ? "" : args[0].c_str());
    std::abort();
  }
}

// Like git_into for other programs, but it sets the working directory, which the relative paths
// given to cp need, and lets error text through to the terminal.
void run(const fs::path& dir, const std::string& program, const std::vector<std::string>& args) {
  platform::Command command(program);
  command.cwd(dir).args(args);
  command.set_stdin(platform::Stdio::null);
  command.set_stdout(platform::Stdio::null);
  command.set_stderr(platform::Stdio::inherit);
  auto child = platform::spawn(command);
  if (!child || !child->wait().success()) std::abort();
}

// Distinct tracked files for every index below 100,000, spread over the
// folders.
std::string file_name(int index) {
  // Remainder and quotient together identify an index, so no two indexes share a file.
  // Neighbouring indexes land in different folders, and index kLargeFolders comes back to folder 0
  // as its file 1.
  return bench::large_file_name(index % bench::kLargeFolders, index / bench::kLargeFolders);
}

// The branch "review": 2,000 files changed since it left main.
void ensure_review_branch(const fs::path& root) {
  // Leaves "review" first, because git refuses to force-move a branch that is checked out.
  bench::bench_git(root, {"checkout", "--quiet", "-f", "main"});
  bench::bench_git(root, {"clean", "-fdq"});
  // -f sets an existing branch back to main, so repeated runs do not pile up commits: "review"
  // ends up one commit ahead.
  bench::bench_git(root, {"branch", "--quiet", "-f", "review", "main"});
  bench::bench_git(root, {"checkout", "--quiet", "review"});
  for (int i = 0; i < kBranchChanges; ++i)
    write(root / file_name(i), fmt::format("review {}\nsecond line\nthird line\nmore\n", i));
  // -a takes in tracked files only, which is enough because file_name gives files the repository
  // already has.
  bench::bench_git(root, {"commit", "--quiet", "-a", "-m", "review"});
}

// On main: 500 staged and 500 unstaged modified files, and 500 untracked
// files of 50 MiB together.
void set_carry_state(const fs::path& root) {
  // The forced checkout throws away staged and unstaged changes, and the clean removes untracked
  // files, so leftovers of an earlier run do not add to the state.
  bench::bench_git(root, {"checkout", "--quiet", "-f", "main"});
  bench::bench_git(root, {"clean", "-fdq"});
  std::vector<std::string> staged{"add", "--"};
  // Indexes 0 to 499 are written and collected for the single git add; 500 to 999 are written and
  // left unstaged.
  for (int i = 0; i < kStaged + kUnstaged; ++i) {
    write(root / file_name(i), fmt::format("carried {}\nsecond line\nthird line\n", i));
    if (i < kStaged) staged.push_back(file_name(i));
  }
  bench::bench_git(root, staged);
  // 52,428,800 / 500 gives 104,857 bytes, rounded down; the last file makes up the difference.
  const std::size_t each = kUntrackedBytes / kUntracked;
  std::string content(each, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  for (int i = 0; i < kUntracked; ++i) {
    // The last file gets 52,428,800 - 499 x 104,857 = 105,157 bytes, so the total is exact.
    if (i == kUntracked - 1) content.resize(kUntrackedBytes - each * (kUntracked - 1), 'z');
    // Changing the first byte gives 26 different contents in turn, so the files are not all one
    // identical blob.
    content[0] = static_cast<char>('A' + i % 26);
    // Twenty folders of 25 files; index 21 becomes new01/u0021.bin.
    write(root / fmt::format("new{:02}/u{:04}.bin", i % 20, i), content);
  }
}

// The worktree goes first, as git does not delete a branch that a worktree has checked out.
// --force is needed because the folder holds modified and untracked files.
void remove_worktree(const fs::path& root, const fs::path& folder, const std::string& branch) {
  git_into(root, {"worktree", "remove", "--force", folder.native()});
  git_into(root, {"branch", "-D", branch});
}

// What the command does, in plain git and cp.
void plain_carry_over(const fs::path& root, const fs::path& scratch, const fs::path& folder,
                      const std::string& branch) {
  // The output has to be a patch that git apply can read: --binary keeps binary changes whole, and
  // --no-ext-diff keeps a configured diff program from writing its own format.
  const std::vector<std::string> common{"--binary", "--no-ext-diff", "--no-renames", "--"};
  // With --cached the diff runs from HEAD to the index; without it, from the index to the working
  // files. The second patch therefore only fits on top of the first.
  std::vector<std::string> cached{"diff", "--cached"};
  cached.insert(cached.end(), common.begin(), common.end());
  std::vector<std::string> working{"diff"};
  working.insert(working.end(), common.begin(), common.end());
  git_into(root, cached, scratch / "staged.patch");
  git_into(root, working, scratch / "unstaged.patch");
  // -z ends each name with a NUL and leaves it unquoted, so any file name can be split off
  // exactly.
  git_into(root, {"ls-files", "--others", "--exclude-standard", "-z"}, scratch / "untracked");
  // Starts from HEAD, the base the staged patch was made against.
  git_into(root, {"worktree", "add", "-b", branch, folder.native(), "HEAD"});
  // --index changes both the files and the index, so these changes arrive staged. The next apply
  // goes without it and leaves its changes unstaged.
  git_into(folder, {"apply", "--binary", "--index", (scratch / "staged.patch").native()});
  git_into(folder, {"apply", "--binary", (scratch / "unstaged.patch").native()});
  std::vector<std::string> copy{"--parents", "-p"};
  const std::string list = slurp(scratch / "untracked");
  // For "a", NUL, "b", NUL the names start at 0 and 2, and at = 4 ends the loop. A last name
  // without its NUL is taken too, since substr cuts the length at the end of the list.
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    copy.push_back(list.substr(at, end - at));
    at = end == std::string::npos ? list.size() : end + 1;
  }
  // cp takes its last argument as the target. The names before it are relative to the root, so cp
  // has to run there for --parents to rebuild the same folders.
  copy.push_back(folder.native());
  run(root, "cp", copy);
}

// Milliseconds per round for the two sides of one comparison.
struct Pair {
  std::vector<double> ours, reference;
};

// Returns whether the p50 ratio met the goal; main gathers this into the exit status.
bool report(std::string_view label, const Pair& pair, double goal) {
  const auto ours = bench::latency(pair.ours);
  const auto reference = bench::latency(pair.reference);
  // The length is passed along because a string_view need not end in a NUL.
  std::printf("\n%.*s\n", static_cast<int>(label.size()), label.data());
  bench::print_latency("ours", ours);
  bench::print_latency("reference", reference);
  const double ratio = bench::ratio(ours.p50, reference.p50);
  return bench::print_target(fmt::format("{} p50 ratio", label), fmt::format("{:.2f} x", ratio),
                             fmt::format("<= {:.1f} x", goal), ratio <= goal, {ours, reference});
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering gets each finished line out at once, so the results so far are not lost when a
  // later step calls std::abort.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int rounds = 20;
  int worktree_rounds = 5;
  // An option counts only when a value follows it. Text that is no number reads as 0, which
  // becomes 1 round here and skips the worktree part for the other option.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--worktree-rounds") == 0)
      worktree_rounds = std::max(0, std::atoi(argv[i + 1]));
  }
  const fs::path base = ZENDRIK_BENCH_REPOSITORY;
  const fs::path root = base / "repository";
  const fs::path scratch = base / "scratch";
  fs::create_directories(scratch);
  // Our calls and the references run with the same environment.
  bench::isolate_git(base);
  bench::ensure_large_repository(root);
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  bool all_met = true;
  std::size_t sink = 0;

  ensure_review_branch(root);
  // The commit id is fixed once, so the plain diffs do not depend on looking up the name main each
  // time.
  git_into(root, {"rev-parse", "main"}, scratch / "main-id");
  // Keeps the 40 hex digits and drops the newline after them.
  const std::string id = slurp(scratch / "main-id").substr(0, 40);
  // Three dots compare HEAD with the merge base of both. "review" grew straight out of main, so
  // that base is main itself.
  const std::string range = id + "...HEAD";
  const auto plain_compare = [&] {
    git_into(root, {"diff", "--no-ext-diff", "--no-renames", "--numstat", "-z", range, "--"});
    git_into(root, {"diff", "--no-ext-diff", "--no-renames", "--name-status", "-z", range, "--"});
  };
  plain_compare();  // warm the caches once
  Pair compare;
  for (int round = 0; round < rounds; ++round) {
    const auto ours = [&] {
      const auto start = Clock::now();
      auto answer = workbench::project_compare_changes(root.native(), "main");
      // The sample is taken before the answer is checked, so the checks cost nothing in the
      // figures.
      compare.ours.push_back(bench::ms_since(start));
      if (!answer || answer->at("total").as_uint64() != kBranchChanges) {
        std::fprintf(stderr, "project_compare_changes: %s\n",
                     answer ? "wrong total" : answer.error().c_str());
        std::abort();
      }
      sink += answer->size();
    };
    const auto reference = [&] {
      const auto start = Clock::now();
      plain_compare();
      compare.reference.push_back(bench::ms_since(start));
    };
    // Whoever goes second finds caches the first has just warmed, so the order swaps: ours leads
    // in rounds 0, 2, 4 and the reference in 1, 3, 5.
    if (round % 2 == 0) {
      ours();
      reference();
    } else {
      reference();
      ours();
    }
  }
  // &= keeps an earlier miss, so a later target that is met cannot hide it.
  all_met &=
      report("project_compare_changes, 2,000 files / the same two git diff lines", compare, 1.1);

  // Without worktree rounds there would be no samples to report, so the run ends here, with the
  // repository back on main.
  if (worktree_rounds == 0) {
    bench::bench_git(root, {"checkout", "--quiet", "-f", "main"});
    return all_met ? 0 : 1;
  }
  // Set up once for all rounds, so both sides must leave the root's files and index as they found
  // them.
  set_carry_state(root);
  Pair carry;
  for (int round = 0; round < worktree_rounds; ++round) {
    const auto ours = [&] {
      const auto start = Clock::now();
      auto answer = workbench::project_create_worktree(root.native());
      carry.ours.push_back(bench::ms_since(start));
      if (!answer) {
        std::fprintf(stderr, "project_create_worktree: %s\n", answer.error().c_str());
        std::abort();
      }
      // The call picks the folder and branch itself, so their names come from its answer.
      remove_worktree(root, std::string(answer->at("path").as_string()),
                      std::string(answer->at("branch").as_string()));
    };
    const auto reference = [&] {
      // Lies beside the repository and not in it, where it would show up as untracked. The round
      // number keeps names apart.
      const fs::path folder = root.parent_path() / fmt::format("reference-{}", round);
      const std::string branch = fmt::format("reference-{}", round);
      const auto start = Clock::now();
      plain_carry_over(root, scratch, folder, branch);
      carry.reference.push_back(bench::ms_since(start));
      remove_worktree(root, folder, branch);
    };
    if (round % 2 == 0) {
      ours();
      reference();
    } else {
      reference();
      ours();
    }
  }
  all_met &= report(
      "project_create_worktree, 1,000 modified + 500 untracked (50 MiB) / git + cp --parents -p",
      carry, 1.2);

  // Drops the carried changes and the untracked files, leaving a clean main for the next run.
  bench::bench_git(root, {"checkout", "--quiet", "-f", "main"});
  bench::bench_git(root, {"clean", "-fdq"});
  // Printing a value made from the answers' sizes keeps those answers in use.
  std::printf("(checksum %zu)\n", sink % 7);
  return all_met ? 0 : 1;
}
