// The command sandbox, measured in the same run against references doing
// the same work:
// (a) start: SandboxedCommand::prepare + spawn + wait of `true` in a
//     10-entry project (the scratch removal afterwards is printed apart), against posix_spawn +
//     waitpid of the same Bubblewrap program, arguments and environment with a ready-made filter
//     (opened afresh each time, as Bubblewrap reads it to its end). Target p50 <= 1.3x.
// (b) walk: the project walk of a generated 190,000-entry tree, against
//     `find <tree> -printf '%n %m %D\n' >/dev/null`, warm cache. Target p50
//     <= 1.5x.
// Agent commands never run as root: started as root, the program moves its
// fixtures to uid/gid 65534 and drops to it first.
//
// Usage: sandbox_start [start samples] [walk samples]
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent_sandbox/paths.h"
#include "agent_sandbox/sandbox.h"
#include "support/figures.h"

namespace {

namespace fs = std::filesystem;
namespace sandbox = zendrik::agent_sandbox;
using Clock = std::chrono::steady_clock;
constexpr uid_t kUser = 65534;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

void make_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  check(fd >= 0, "cannot create " + path.native());
  ::close(fd);
}

// As root: hands the fixture folder to the unprivileged user and drops to it.
void become_unprivileged(const fs::path& base) {
  if (::geteuid() != 0) return;
  for (const auto& folder : {base, base / "home", base / "tmp"}) {
    check(::chown(folder.c_str(), kUser, kUser) == 0, "chown");
  }
  check(::setgroups(0, nullptr) == 0 && ::setresgid(kUser, kUser, kUser) == 0 &&
            ::setresuid(kUser, kUser, kUser) == 0,
        "cannot drop to uid 65534");
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

pid_t spawn_plain(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const std::vector<int>& keep, bool quiet) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& line : env) envp.push_back(const_cast<char*>(line.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  for (const int fd : keep) ::posix_spawn_file_actions_adddup2(&actions, fd, fd);
  if (quiet) ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  check(rc == 0, "posix_spawn failed");
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

bool start_row(const fs::path& project, int samples) {
  const sandbox::ApprovedCommand approved{project, "true", 30};
  // Timed: prepare, spawn, wait. The scratch removal when the record is
  // dropped comes after and is printed on its own row.
  std::vector<double> ours, preparing, dropping;
  auto start_ours = [&] {
    const auto begin = Clock::now();
    auto prepared = sandbox::SandboxedCommand::prepare(approved);
    preparing.push_back(ms_since(begin));
    check(prepared.has_value(), prepared ? "" : prepared.error());
    auto child = zendrik::platform::spawn(prepared->child_command());
    check(child.has_value(), child ? "" : child.error());
    check(child->wait().success(), "sandboxed true failed");
    ours.push_back(ms_since(begin));
    const auto drop = Clock::now();
    prepared = std::unexpected(std::string());
    dropping.push_back(ms_since(drop));
  };
  // The reference reuses one preparation's arguments and descriptors.
  auto ready = sandbox::SandboxedCommand::prepare(approved);
  check(ready.has_value(), ready ? "" : ready.error());
  const auto& command = ready->child_command();
  std::vector<std::string> env;
  for (const auto& [name, value] : command.environment()) env.push_back(name + "=" + value);
  const fs::path filter_file = ready->private_scratch().path() / "seccomp.bpf";
  std::vector<std::string> args = command.arguments();
  std::size_t filter_arg = 0;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--seccomp") filter_arg = i + 1;
  }
  std::vector<int> keep = command.passed_fds();
  auto start_reference = [&] {
    const int filter = ::open(filter_file.c_str(), O_RDONLY | O_CLOEXEC);
    check(filter >= 0, "cannot open the filter");
    args[filter_arg] = std::to_string(filter);
    keep.push_back(filter);
    const pid_t pid = spawn_plain(command.program(), args, env, keep, false);
    keep.pop_back();
    const int status = wait_for(pid);
    ::close(filter);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "reference bwrap failed");
  };

  for (int i = 0; i < 3; ++i) {
    start_ours();
    start_reference();
  }
  ours.clear();
  preparing.clear();
  dropping.clear();
  std::vector<double> reference;
  for (int i = 0; i < samples; ++i) {
    start_ours();
    const auto begin = Clock::now();
    start_reference();
    reference.push_back(ms_since(begin));
  }
  const auto lo = zendrik::bench::latency(ours);
  const auto lr = zendrik::bench::latency(reference);
  zendrik::bench::print_latency("(a) prepare + spawn + wait `true`", lo);
  zendrik::bench::print_latency("(a) reference: posix_spawn of the same bwrap", lr);
  zendrik::bench::print_latency("(a) of which prepare", zendrik::bench::latency(preparing));
  zendrik::bench::print_latency("(a) of which the scratch removal",
                                zendrik::bench::latency(dropping));
  const double ratio = lo.p50 / lr.p50;
  return zendrik::bench::print_target("(a) start p50 / reference p50", fmt::format("{:.2f}", ratio),
                                      "<= 1.3", ratio <= 1.3, {lo, lr});
}

bool walk_row(const fs::path& tree, int samples) {
  auto walk_ours = [&] {
    auto walked = sandbox::walk_project(tree);
    check(walked.has_value(), walked ? "" : walked.error());
  };
  const std::vector<std::string> find_args{tree.native(), "-printf", "%n %m %D\n"};
  auto walk_reference = [&] {
    const int status = wait_for(spawn_plain("/usr/bin/find", find_args, {}, {}, true));
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "find failed");
  };
  walk_ours();  // warm the cache
  walk_reference();
  std::vector<double> ours, reference;
  for (int i = 0; i < samples; ++i) {
    auto begin = Clock::now();
    walk_ours();
    ours.push_back(ms_since(begin));
    begin = Clock::now();
    walk_reference();
    reference.push_back(ms_since(begin));
  }
  const auto lo = zendrik::bench::latency(ours);
  const auto lr = zendrik::bench::latency(reference);
  zendrik::bench::print_latency("(b) walk of 190,000 entries", lo);
  zendrik::bench::print_latency("(b) reference: find -printf '%n %m %D'", lr);
  const double ratio = lo.p50 / lr.p50;
  return zendrik::bench::print_target("(b) walk p50 / find p50", fmt::format("{:.2f}", ratio),
                                      "<= 1.5", ratio <= 1.5, {lo, lr});
}

}  // namespace

int main(int argc, char** argv) {
  const int start_samples = argc > 1 ? std::atoi(argv[1]) : 60;
  const int walk_samples = argc > 2 ? std::atoi(argv[2]) : 9;
  if (start_samples <= 0 || walk_samples <= 0) {
    std::fprintf(stderr, "usage: sandbox_start [start samples] [walk samples]\n");
    return 2;
  }
  std::string base_template = "/tmp/zendrik-sandbox-bench-XXXXXX";
  if (::mkdtemp(base_template.data()) == nullptr) return 1;
  const fs::path base = base_template;
  int rc = 0;
  try {
    fs::permissions(base, fs::perms(0755));
    fs::create_directory(base / "home");
    fs::create_directory(base / "tmp");
    // Fixtures first, then the drop (it also owns them).
    const fs::path project = base / "project";
    fs::create_directories(project / "src");
    for (int i = 0; i < 9; ++i) make_file(project / "src" / fmt::format("file{}.c", i));
    const fs::path tree = base / "tree";  // 190 folders of 999 files
    for (int folder = 0; folder < 190; ++folder) {
      const fs::path sub = tree / std::to_string(folder);
      fs::create_directories(sub);
      for (int file = 0; file < 999; ++file) make_file(sub / std::to_string(file));
    }
    if (::geteuid() == 0) {
      for (const auto& entry : fs::recursive_directory_iterator(base)) {
        ::lchown(entry.path().c_str(), kUser, kUser);
      }
    }
    become_unprivileged(base);
    ::setenv("HOME", (base / "home").c_str(), 1);
    ::setenv("TMPDIR", (base / "tmp").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");

    bool met = start_row(fs::canonical(project), start_samples);
    met &= walk_row(fs::canonical(tree), walk_samples);
    rc = met ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sandbox_start: %s\n", error.what());
    rc = 1;
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);  // may leave files when dropped; /tmp is cleaned at boot
  return rc;
}
