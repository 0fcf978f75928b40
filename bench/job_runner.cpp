// Background jobs against the same sandboxed work without the job runner,
// measured in the same run:
// (a) capture: 8 jobs that write as fast as they can until their 256 KiB
//     output cap stops them ("output_limit"), from the first start to the
//     last outcome, against the same 8 sandboxed commands writing 256 KiB
//     into a file in their scratch (prepared, spawned together, waited for).
//     Target p50 <= 2x.
// (b) cancel: Jobs::cancel of a running sandboxed `sleep`, against killpg
//     plus the reap of the same sandboxed command started directly.
//     Target p99 <= 150 ms.
// (c) syncs: flushes to disk per job-second of a job printing a line every
//     10 ms (record writes flush file and folder, each progress write also
//     flushes the output's data). Reported.
// Agent commands never run as root: started as root, the program moves its
// fixtures to uid/gid 65534 and drops to it first.
//
// Usage: job_runner [capture rounds] [cancel samples]
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>

#include "agent_jobs/jobs.h"
#include "agent_jobs/runner.h"
#include "agent_jobs/store_files.h"
#include "agent_sandbox/sandbox.h"
#include "support/figures.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace jobs = zendrik::agent_jobs;
namespace sandbox = zendrik::agent_sandbox;
using Clock = std::chrono::steady_clock;
constexpr uid_t kUser = 65534;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

void become_unprivileged(const fs::path& base) {
  if (::geteuid() != 0) return;
  for (const auto& folder : {base, base / "home", base / "tmp"})
    check(::chown(folder.c_str(), kUser, kUser) == 0, "chown");
  check(::setgroups(0, nullptr) == 0 && ::setresgid(kUser, kUser, kUser) == 0 &&
            ::setresuid(kUser, kUser, kUser) == 0,
        "cannot drop to uid 65534");
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

json::object request(const fs::path& project, const std::string& id, const std::string& command) {
  return json::object{
      {"scope", nullptr},
      {"runId", "bench"},
      {"jobId", id},
      {"route", json::object{{"name", "project_job_start"}, {"permission", "allow"}}},
      {"args", json::object{{"root", project.string()}, {"command", command}}},
      {"automatic", true}};
}

json::object query(const std::string& id) {
  return json::object{{"scope", nullptr}, {"runId", "bench"}, {"jobId", id}};
}

std::string state_of(jobs::Jobs& registry, const std::string& id) {
  auto view = registry.status(query(id));
  return view ? std::string(view->at("state").as_string()) : view.error();
}

// A fresh registry in its own folder.
std::shared_ptr<jobs::Jobs> registry(const fs::path& base, int n, jobs::JobHooks hooks = {}) {
  auto opened = jobs::Jobs::open(base / ("kernel-" + std::to_string(n)), std::move(hooks));
  check(opened.has_value(), opened ? "" : opened.error());
  return *opened;
}

bool capture_row(const fs::path& base, const fs::path& project, int rounds) {
  std::vector<double> ours, reference;
  for (int round = 0; round < rounds; ++round) {
    auto registry_of_round = registry(base, 1000 + round);
    const auto begin = Clock::now();
    for (int i = 0; i < 8; ++i) {
      auto started = registry_of_round->start(
          nullptr, request(project, "cap-" + std::to_string(i), "cat /dev/zero"));
      check(started.has_value(), started ? "" : started.error());
    }
    for (int i = 0; i < 8; ++i) {
      while (true) {
        const std::string state = state_of(*registry_of_round, "cap-" + std::to_string(i));
        if (state == "output_limit") break;
        check(state == "running" || state == "starting", "capture ended " + state);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ours.push_back(ms_since(begin));

    const auto ref_begin = Clock::now();
    std::vector<sandbox::SandboxedCommand> prepared;
    std::vector<zendrik::platform::Child> children;
    for (int i = 0; i < 8; ++i) {
      auto command = sandbox::SandboxedCommand::prepare(
          {project, "head -c 262144 /dev/zero > \"$TMPDIR/out\"", 60});
      check(command.has_value(), command ? "" : command.error());
      command->child_command().set_stdin(zendrik::platform::Stdio::null);
      auto child = zendrik::platform::spawn(command->child_command());
      check(child.has_value(), child ? "" : child.error());
      prepared.push_back(std::move(*command));
      children.push_back(std::move(*child));
    }
    for (auto& child : children) check(child.wait().success(), "reference write failed");
    reference.push_back(ms_since(ref_begin));
  }
  const auto lo = zendrik::bench::latency(ours);
  const auto lr = zendrik::bench::latency(reference);
  zendrik::bench::print_latency("(a) 8 jobs to their 256 KiB cap", lo);
  zendrik::bench::print_latency("(a) reference: 8 sandboxed writes of 256 KiB to scratch", lr);
  const double ratio = lo.p50 / lr.p50;
  return zendrik::bench::print_target("(a) capture p50 / reference p50",
                                      fmt::format("{:.2f}", ratio), "<= 2.00", ratio <= 2.0,
                                      {lo, lr});
}

bool cancel_row(const fs::path& base, const fs::path& project, int samples) {
  auto reg = registry(base, 1);
  std::vector<double> ours, reference;
  for (int i = 0; i < samples; ++i) {
    const std::string id = "cancel-" + std::to_string(i);
    auto started = reg->start(nullptr, request(project, id, "sleep 600"));
    check(started.has_value(), started ? "" : started.error());
    const auto begin = Clock::now();
    auto cancelled = reg->cancel(query(id));
    ours.push_back(ms_since(begin));
    check(cancelled.has_value() && cancelled->at("state") == "cancelled",
          cancelled ? "not cancelled" : cancelled.error());

    auto command = sandbox::SandboxedCommand::prepare({project, "sleep 600", 60});
    check(command.has_value(), command ? "" : command.error());
    command->child_command().set_stdin(zendrik::platform::Stdio::null);
    auto child = zendrik::platform::spawn(command->child_command());
    check(child.has_value(), child ? "" : child.error());
    const auto ref_begin = Clock::now();
    sandbox::terminate_group(*child);
    reference.push_back(ms_since(ref_begin));
  }
  const auto lo = zendrik::bench::latency(ours);
  const auto lr = zendrik::bench::latency(reference);
  zendrik::bench::print_latency("(b) Jobs::cancel of a running job", lo);
  zendrik::bench::print_latency("(b) reference: killpg + reap of the same sandbox", lr);
  return zendrik::bench::print_target("(b) cancel p99", fmt::format("{:.1f} ms", lo.p99),
                                      "<= 150 ms", lo.p99 <= 150.0, {lo, std::nullopt, "ms"});
}

void sync_row(const fs::path& base, const fs::path& project) {
  std::atomic<int> writes{0}, progress{0};
  jobs::JobHooks hooks;
  hooks.persist = [&](const fs::path& path, const json::value& record) {
    ++writes;
    const json::value* state = record.as_object().if_contains("state");
    if (state && *state == "running") ++progress;
    return jobs::persist(path, record);
  };
  auto reg = registry(base, 2, hooks);
  auto started =
      reg->start(nullptr, request(project, "lines",
                                  "i=0; while [ $i -lt 300 ]; do echo line $i; sleep 0.01; "
                                  "i=$((i+1)); done"));
  check(started.has_value(), started ? "" : started.error());
  while (state_of(*reg, "lines") == "running")
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto view = reg->status(query("lines"));
  check(view.has_value(), view ? "" : view.error());
  const double seconds = view->at("seconds").to_number<double>();
  // Each record write flushes file and folder; each progress write (a
  // running record) also flushed the output's data before it.
  const double flushes = 2.0 * writes.load() + progress.load();
  std::printf("(c) a line every 10 ms for %.2f s: %d record writes, %.1f flushes per job-second\n",
              seconds, writes.load(), flushes / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 100;
  if (rounds <= 0 || samples <= 0) {
    std::fprintf(stderr, "usage: job_runner [capture rounds] [cancel samples]\n");
    return 2;
  }
  try {
    char pattern[] = "/tmp/job-runner-bench-XXXXXX";
    check(::mkdtemp(pattern) != nullptr, "mkdtemp");
    const fs::path base = pattern;
    fs::create_directories(base / "home");
    fs::create_directories(base / "tmp");
    ::chmod(base.c_str(), 0755);
    become_unprivileged(base);
    ::setenv("HOME", (base / "home").c_str(), 1);
    ::setenv("TMPDIR", (base / "tmp").c_str(), 1);
    const fs::path project = base / "project";
    fs::create_directories(project);
    const bool capture = capture_row(base, project, rounds);
    const bool cancel = cancel_row(base, project, samples);
    sync_row(base, project);
    std::error_code ignored;
    fs::remove_all(base, ignored);
    return capture && cancel ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "job_runner: %s\n", error.what());
    return 1;
  }
}
