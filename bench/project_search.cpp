// The project search, measured in the same run against Debian's ripgrep
// doing the same work on the same generated tree (about 15,000 source
// files, node_modules, .git and target folders, files above 2 MiB and files
// that are not UTF-8), warm cache, runs alternating:
//   rg -j1 -i -F --no-ignore --hidden --no-messages --max-filesize 2M
//      -g '!{.git,dist,venv,build,.next,.venv,target,.cache,node_modules,__pycache__}' NEEDLE
// (a) an absent ASCII needle and (b) an absent Cyrillic one: full scans.
//     Target: p50 <= 1.5x rg -j1. Also printed: rg with its default threads,
//     and a common needle (the search stops at 200 matches).
// (c) the command runner's peak memory on `yes | head -c 200M` against
//     `printf ok` (guess: at most 4 MiB more). Agent commands never run as
//     root: started as root, the program hands that project to uid/gid
//     65534 and drops to it first.
//
// Usage: project_search [samples]
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent_tools/permits.h"
#include "agent_tools/project_files.h"
#include "agent_tools/runner.h"
#include "support/figures.h"

// Generates a source tree in a fresh temporary folder, times in-process searches of it alternated
// with rg child processes, then compares the peak memory of two commands run through the command
// runner. main sets the order: build the tree, compare two absent needles, time a common one,
// delete the tree, and measure memory last, because that part may give up root for the rest of the
// process. Failed checks in these parts throw to main's handler, while missed targets come back as
// bool; either way the exit status is 1.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Serves as both uid and gid in runner_memory.
constexpr uid_t kUser = 65534;

// The message is built before the test runs, so callers that pass an error text choose "" on
// success instead of calling error() on a result that holds a value.
void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A small deterministic generator, so every run searches the same tree.
struct Random {
  // The seed must not be 0: shifts and xors of 0 give 0, and the generator would stay there.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    // Each step can be undone, so a nonzero state never turns into 0. Bits shifted past the 64th
    // are dropped.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Gives a value from 0 to n - 1; n must not be 0.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// "return" has to stay in this list, since common_needle searches for it, and no word may contain
// an absent needle.
const char* const kWords[] = {"int",    "return", "value",  "const",       "auto",  "for",
                              "if",     "else",   "struct", "std::vector", "count", "index",
                              "buffer", "result", "parse",  "config",      "error", "handle"};
// The Cyrillic lines put letters of the second needle's script into the tree, so that search meets
// multibyte text without ever finding the needle.
const char* const kComments[] = {"// значение по умолчанию", "// проверка входных данных",
                                 "// обработка ошибки", "// TODO: simplify"};

// About one line in eight is a comment; the others get 0, 2, 4 or 6 spaces and 2 to 8 words. Each
// draw advances the shared generator, so adding or reordering one changes all text after it.
std::string source_text(Random& random, std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    if (random.below(8) == 0) {
      text += kComments[random.below(std::size(kComments))];
    } else {
      text.append(random.below(4) * 2, ' ');
      for (std::size_t w = 0, n = 2 + random.below(7); w < n; ++w) {
        text += kWords[random.below(std::size(kWords))];
        text += w + 1 < n ? " " : ";";
      }
    }
    text += '\n';
  }
  return text;
}

void write(const fs::path& file, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the file is written out before the
  // function returns.
  std::ofstream(file, std::ios::binary) << bytes;
}

void generate(const fs::path& root) {
  // One generator feeds the whole tree, so the order of the loops below is part of what fixes its
  // contents.
  Random random;
  for (int folder = 0; folder < 150; ++folder) {
    // Folder 9, for example, becomes src/module009/part2. The 150 folders of 100 files make the
    // 15,000 source files.
    const fs::path dir = root / fmt::format("src/module{:03}/part{}", folder, folder % 7);
    fs::create_directories(dir);
    for (int file = 0; file < 100; ++file) {
      write(dir / fmt::format("file{:03}.cpp", file), source_text(random, 40 + random.below(120)));
    }
  }
  // These 3,000 files lie under names that rg's -g glob excludes.
  for (const char* skipped : {"node_modules/pkg", ".git/objects", "target/debug"}) {
    for (int folder = 0; folder < 10; ++folder) {
      const fs::path dir = root / skipped / std::to_string(folder);
      fs::create_directories(dir);
      for (int file = 0; file < 100; ++file) {
        write(dir / fmt::format("f{}.js", file), source_text(random, 60));
      }
    }
  }
  fs::create_directories(root / "assets");
  for (int i = 0; i < 4; ++i) {
    // An average of 17 bytes a line is enough: 130,000 lines then hold 2,210,000 bytes, above the
    // 2,097,152 of 2 MiB.
    write(root / fmt::format("assets/big{}.txt", i), source_text(random, 130'000));
  }
  for (int i = 0; i < 50; ++i) {
    // In UTF-8 the byte E9 opens a three-byte sequence, so the space after it makes the text
    // invalid. The space also ends the hex escape.
    write(root / fmt::format("assets/latin1-{}.txt", i), "caf\xE9 " + source_text(random, 50));
  }
}

pid_t spawn(const std::vector<std::string>& argv_text) {
  std::vector<char*> argv;
  // The pointers borrow from argv_text, which must stay alive until posix_spawnp returns. The cast
  // is there because the call takes char* elements.
  for (const auto& arg : argv_text) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // The error comes back as the return value, not through errno. The program is looked up in PATH,
  // and its output goes to /dev/null so that printing is not part of the time.
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  // Checked after the file actions are destroyed, so a throw does not leak them.
  check(rc == 0, "cannot start " + argv_text[0]);
  return pid;
}

void run_to_end(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv);
  int status = 0;
  // A signal can interrupt the wait, which is then repeated.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // rg answers 1 when nothing matched.
  check(WIFEXITED(status) && WEXITSTATUS(status) <= 1, argv[0] + " failed");
}

std::vector<std::string> rg(const fs::path& root, const std::string& needle, bool one_thread) {
  std::vector<std::string> argv{"rg"};
  // This flag is the sole difference between the two rg variants, so their figures differ by the
  // thread count alone.
  if (one_thread) argv.push_back("-j1");
  for (const char* arg :
       {"-i", "-F", "--no-ignore", "--hidden", "--no-messages", "--max-filesize", "2M", "-g",
        "!{.git,dist,venv,build,.next,.venv,target,.cache,node_modules,__pycache__}"})
    argv.push_back(arg);
  argv.push_back(needle);
  argv.push_back(root.native());
  return argv;
}

// Turns a failed search into an exception, so a sample never comes from a search that reported an
// error.
std::size_t search(const fs::path& root, const std::string& needle) {
  auto found = zendrik::agent_tools::project_search(root.native(), needle, std::nullopt);
  check(found.has_value(), found ? "" : found.error());
  return found->at("matches").as_array().size();
}

bool compare(const std::string& label, const fs::path& root, const std::string& needle,
             int samples) {
  // A needle that occurs would not give the zero-match scan being measured. This search and the rg
  // run after it are untimed and also warm the file cache.
  check(search(root, needle) == 0, "the needle " + needle + " is not absent");
  run_to_end(rg(root, needle, true));
  std::vector<double> ours, reference, threaded;
  for (int i = 0; i < samples; ++i) {
    auto begin = Clock::now();
    search(root, needle);
    ours.push_back(ms_since(begin));
    begin = Clock::now();
    // The reference includes starting the process and waiting for it; project_search runs inside
    // this one.
    run_to_end(rg(root, needle, true));
    reference.push_back(ms_since(begin));
    begin = Clock::now();
    run_to_end(rg(root, needle, false));
    threaded.push_back(ms_since(begin));
  }
  const auto lo = zendrik::bench::latency(ours);
  const auto lr = zendrik::bench::latency(reference);
  zendrik::bench::print_latency(label + " project_search", lo);
  zendrik::bench::print_latency(label + " reference: rg -j1", lr);
  zendrik::bench::print_latency(label + " rg, default threads", zendrik::bench::latency(threaded));
  // With p50s of 150 ms and 120 ms the ratio is 1.25 and the target is met. The threaded figure is
  // printed but not judged.
  const double ratio = lo.p50 / lr.p50;
  // The unrounded ratio decides: 1.504 prints as 1.50 and still misses.
  return zendrik::bench::print_target(label + " p50 / rg -j1 p50", fmt::format("{:.2f}", ratio),
                                      "<= 1.5", ratio <= 1.5, {lo, lr});
}

void common_needle(const fs::path& root, int samples) {
  std::vector<double> ours;
  for (int i = 0; i < samples; ++i) {
    const auto begin = Clock::now();
    // The count must equal the limit exactly; any other number ends the benchmark, since the
    // sample would not show an early stop.
    check(search(root, "return") == zendrik::agent_tools::kSearchMatches, "no 200-match stop");
    ours.push_back(ms_since(begin));
  }
  zendrik::bench::print_latency("common needle (stops at 200 matches)",
                                zendrik::bench::latency(ours));
}

// The peak resident size since the last reset, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The label is six characters long; stol skips the blanks after it and stops at the unit.
    // VmHWM covers this process, not its children.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

void reset_peak() {
  // On Linux, writing 5 here sets the peak back to the current resident size. Memory already
  // resident therefore stays in the next figure, which is why runner_memory compares two runs.
  std::ofstream("/proc/self/clear_refs") << "5";
}

long run_peak(const fs::path& project, const std::string& command) {
  zendrik::agent_tools::AgentCommandAccessState state;
  // The permit is issued for the same project, command and 900 that the run below passes. Issuing
  // it before the reset keeps its own peak out of the figure.
  auto permit = state.issue(project.native(), command, 900);
  check(permit.has_value(), permit ? "" : permit.error());
  reset_peak();
  // Built once, during the first run, whose figure is discarded.
  static const zendrik::Caller main{"main", "main", "app://localhost/index.html"};
  auto ran = zendrik::agent_tools::project_run_command(main, state, project.native(), command, 900,
                                                       *permit);
  check(ran.has_value(), ran ? "" : ran.error());
  return peak_kib();
}

bool runner_memory(const fs::path& base) {
  const fs::path project = base / "run-project";
  for (const auto& folder : {base / "home", base / "tmp", project}) fs::create_directories(folder);
  write(project / "README.md", "hello\n");
  if (::geteuid() == 0) {
    // Done while still root: afterwards the process could neither change owners nor, without
    // owning these paths, write in them or let main delete them.
    for (const auto& folder : {base, base / "home", base / "tmp", project, project / "README.md"})
      check(::chown(folder.c_str(), kUser, kUser) == 0, "chown");
    // Groups and gid go before the uid, because giving up uid 0 takes away the right to change
    // them. The kernel also clears the dumpable flag on such a change, which leaves /proc/self
    // files owned by root; setting it again lets reset_peak open clear_refs.
    check(::setgroups(0, nullptr) == 0 && ::setresgid(kUser, kUser, kUser) == 0 &&
              ::setresuid(kUser, kUser, kUser) == 0,
          "cannot drop to uid 65534");
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  }
  ::setenv("HOME", (base / "home").c_str(), 1);
  ::setenv("TMPDIR", (base / "tmp").c_str(), 1);
  const fs::path canonical = fs::canonical(project);
  run_peak(canonical, "printf ok");  // the first run's own allocations
  const long small = run_peak(canonical, "printf ok");
  // A runner that kept the whole output would show about 204,800 KiB more here, far over the limit
  // of 4,096.
  const long large = run_peak(canonical, "yes | head -c 200M");
  std::printf("(c) runner peak resident: printf ok %ld KiB, yes | head -c 200M %ld KiB\n", small,
              large);
  const long more = large - small;
  return zendrik::bench::print_target("(c) peak memory more than printf ok",
                                      fmt::format("{} KiB", more), "<= 4096 KiB", more <= 4096);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 and ends in the usage message.
  const int samples = argc > 1 ? std::atoi(argv[1]) : 10;
  if (samples <= 0) {
    std::fprintf(stderr, "usage: project_search [samples]\n");
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the X characters in place, so the string must be writable. TMPDIR is read
  // before runner_memory points it elsewhere.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zendrik-search-bench-XXXXXX";
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  const fs::path base = fs::canonical(pattern);
  ::chmod(base.c_str(), 0755);
  bool met = true;
  try {
    const fs::path root = base / "tree";
    generate(root);
    // The call stands left of &&, so each comparison runs even after an earlier one missed its
    // target.
    met = compare("(a) absent ASCII needle:", root, "zqxjvkwp", samples) && met;
    met = compare("(b) absent Cyrillic needle:", root, "щюъэжфыц", samples) && met;
    common_needle(root, samples);
    // Removed while this process may still do so, before a drop to uid 65534.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    met = runner_memory(base) && met;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "project_search: %s\n", error.what());
    met = false;
  }
  std::error_code ignored;
  // Also reached after an exception. The error_code overload does not throw, so a failed removal
  // leaves the exit status as it is.
  fs::remove_all(base, ignored);
  return met ? 0 : 1;
}
