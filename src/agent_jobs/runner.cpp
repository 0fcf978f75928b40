/*
 * Watches one background job from its start to its final record, and holds the helpers for time,
 * free space, timeouts and record updates. run_job cycles over free space, known children, pipe
 * output, saved progress and the reasons to stop. Once a cycle finds such a reason, it kills the
 * group, drains the pipes, waits for the children to vanish and picks one outcome. The job's
 * record and its cancel flag are shared with other threads, so record changes go through update,
 * which locks and persists.
 */
#include "agent_jobs/runner.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <thread>

#include "agent_jobs/process_tree.h"
#include "agent_jobs/store_files.h"

namespace zendrik::agent_jobs {

namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

std::optional<std::uint64_t> available(const fs::path& path) {
  const std::string& text = path.native();
  // c_str() would end at an embedded NUL and the free space of some other path would be measured.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  struct statvfs info {};
  if (::statvfs(text.c_str(), &info) != 0) return std::nullopt;
  const std::uint64_t blocks = info.f_bavail;
  const std::uint64_t size = info.f_frsize;
  // Dividing tests for overflow without causing it; a product too large for 64 bits is reported as
  // the largest value.
  if (size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size)
    return std::numeric_limits<std::uint64_t>::max();
  return blocks * size;
}

std::uint64_t now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::unexpected<std::string> err(std::string_view code) {
  return std::unexpected(std::string(code));
}

// The record stays locked until it is persisted, so saved versions follow the order of the changes
// in memory. `change` must therefore not lock the same record. If persisting fails, the change
// remains in memory and the error goes to the caller.
[[nodiscard]] std::expected<void, std::string> update(
    Job& job, const std::function<void(json::object&)>& change) {
  auto lock = job.record.lock();
  if (!lock) return err(kJobUnavailable);
  change(**lock);
  return job.hooks->persist(job.record_path, json::value(**lock));
}

std::uint64_t derived_timeout(const json::value& seconds, bool command_tool) {
  double value = 0;
  if (seconds.is_int64())
    value = static_cast<double>(seconds.get_int64());
  else if (seconds.is_uint64())
    value = static_cast<double>(seconds.get_uint64());
  else if (seconds.is_double())
    value = seconds.get_double();
  else
    return kDefaultTimeout;
  if (!std::isfinite(value) || value <= 0) return kDefaultTimeout;
  const std::uint64_t most = command_tool ? kMaxCommandToolTimeout : kMaxTimeout;
  const double floored = std::floor(value);
  // Compared as doubles before the cast, because converting a double beyond the integer's range is
  // undefined.
  if (floored >= static_cast<double>(most)) return most;
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(floored), 5);
}

namespace {

// One pipe of the child, read without blocking.
struct Pipe {
  platform::UniqueFd fd;
  bool open() const { return static_cast<bool>(fd); }
};

// What the runner tracks across its cycles.
struct Capture {
  int out = -1;  // the output file
  // Both the number of bytes kept so far and the file offset of the next write.
  std::uint64_t captured = 0;
  bool failure = false;
  bool limit = false;
};

// Writes all of `bytes` at the captured offset.
bool write_at(int fd, const char* bytes, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure; retrying it could loop without end.
    if (n <= 0) return false;
    bytes += n, size -= static_cast<std::size_t>(n), offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Up to `reads` reads of one pipe into the output file. In the drain the
// limit flag is raised only when bytes had to be dropped.
void read_pipe(Pipe& pipe, int reads, bool drain, Capture& capture) {
  std::array<char, kReadSize> buffer{};
  for (int i = 0; i < reads && pipe.open(); ++i) {
    const ssize_t n = ::read(pipe.fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN only means that the pipe is empty for now, so it stays open for the next cycle.
      if (errno != EAGAIN && errno != EWOULDBLOCK) capture.failure = true;
      return;
    }
    if (n == 0) {
      // The writer's end is closed for good: nothing more will come.
      pipe.fd.reset();
      return;
    }
    // Cannot wrap, since `kept` is capped by the room left and captured thus stays within
    // kOutputLimit. With room for 100 bytes and 300 read, 100 are written and 200 dropped.
    const std::uint64_t room = kOutputLimit - capture.captured;
    const std::uint64_t kept = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), room);
    if (kept > 0) {
      if (!write_at(capture.out, buffer.data(), kept, capture.captured)) capture.failure = true;
      capture.captured += kept;
    }
    const bool dropped = kept < static_cast<std::uint64_t>(n);
    if (dropped || (!drain && capture.captured == kOutputLimit)) {
      capture.limit = true;
      return;
    }
  }
}

bool non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ends the child's group and the child, then marks the job's outcome
// unknown in memory and tries to write it: the job has no watcher any more.
void abandon(Job& job, platform::Child& child) {
  child.stop_group(SIGKILL);
  platform::terminate(child);
  (void)update(job, [](json::object& record) { record["state"] = "outcome_unknown"; });
}

}  // namespace

void run_job(std::shared_ptr<Job> job, platform::Child child,
             agent_sandbox::SandboxedCommand command, std::optional<boost::urls::url>) {
  const auto started = Clock::now();
  agent_job_process::ProcessTree tree;
  tree.identity = job->record.with_or(
      [](json::object& record) {
        const json::value* identity = record.if_contains("identity");
        return identity ? *identity : json::value();
      },
      json::value());
  tree.scope = command.process_scope();
  auto last_observe = started - std::chrono::seconds(1);

  std::array<Pipe, 2> pipes{Pipe{std::move(child.stdout_pipe())},
                            Pipe{std::move(child.stderr_pipe())}};
  // Carries a failed pipe setup into the first cycle, where capture.failure is assigned afresh.
  bool first_failure = false;
  for (Pipe& pipe : pipes)
    if (pipe.open() && !non_blocking(pipe.fd.get())) first_failure = true;

  const std::uint64_t limit_seconds = job->record.with_or(
      [](json::object& record) -> std::uint64_t {
        const json::value* value = record.if_contains("timeoutSeconds");
        if (value && value->is_uint64()) return value->get_uint64();
        if (value && value->is_int64() && value->get_int64() >= 0)
          return static_cast<std::uint64_t>(value->get_int64());
        return kDefaultTimeout;
      },
      kDefaultTimeout);
  const double time_limit = static_cast<double>(limit_seconds);

  auto output = job->hooks->open_output(job->output_path);
  if (!output) {
    abandon(*job, child);
    return;
  }
  Capture capture{.out = output->get()};
  // Starts empty rather than as an empty array, so the first snapshot is written even when it
  // holds no children.
  std::optional<json::array> written_children;
  std::uint64_t written_bytes = 0;
  auto last_progress = started;
  const auto& probe = job->hooks->available;

  enum class Stop { signal, lost, exited };
  Stop stop = Stop::signal;
  std::optional<platform::ExitStatus> status;
  double elapsed = 0;
  for (;;) {
    capture.failure = first_failure;
    first_failure = false;
    // The project and the output may lie on different file systems, so both are probed. Free space
    // that cannot be determined counts as too little.
    const auto project_free = probe(job->project);
    const auto output_free = probe(job->output_path);
    if (!project_free || *project_free < kMinFreeBytes || !output_free ||
        *output_free < kMinFreeBytes)
      capture.failure = true;

    if (Clock::now() - last_observe >= kObservePeriod) {
      tree.observe();
      json::array snapshot = tree.snapshot();
      // The same records are not written again: fewer flushes to disk.
      if (written_children != snapshot) {
        auto done = update(*job, [&](json::object& record) { record["children"] = snapshot; });
        if (done)
          written_children = std::move(snapshot);
        else
          capture.failure = true;
      }
      last_observe = Clock::now();
    }

    // The number of reads is bounded so that a job that writes without pause cannot keep the loop
    // from its time and cancel checks.
    for (Pipe& pipe : pipes) read_pipe(pipe, kReadsPerCycle, false, capture);
    elapsed = seconds_since(started);

    if (capture.captured != written_bytes || Clock::now() - last_progress >= kProgressPeriod) {
      // Output is flushed before "outputBytes" is raised, so that the record does not run ahead of
      // the data on disk. Jobs::output relies on that number as the end of the file.
      if (::fdatasync(capture.out) != 0) capture.failure = true;
      auto done = update(*job, [&](json::object& record) {
        record["outputBytes"] = capture.captured;
        record["seconds"] = elapsed;
      });
      if (!done) capture.failure = true;
      last_progress = Clock::now();
      written_bytes = capture.captured;
    }

    // Tested before the exit check, so a job that ends in the very cycle in which it reaches a
    // limit is still treated as stopped.
    if (job->cancel_requested.load() || capture.failure || capture.limit || elapsed >= time_limit) {
      stop = Stop::signal;
      break;
    }
    // Reap::no leaves an ended child unreaped, which keeps its pid and group id from being reused
    // before the group is signalled below.
    if (auto exited = child.try_wait(platform::Reap::no)) {
      if (exited->wait_error) {
        stop = Stop::lost;
      } else {
        stop = Stop::exited;
        status = *exited;
      }
      break;
    }
    std::this_thread::sleep_for(kCyclePause);
  }

  bool timed_out = false;
  switch (stop) {
    case Stop::signal: {
      // Uses the time measured in the last cycle, not a new one, so the time spent on killing
      // cannot turn a cancelled job into a timed-out one.
      timed_out = elapsed >= time_limit;
      child.stop_group(SIGKILL);
      platform::terminate(child);
      const auto last = child.try_wait();
      if (last && (last->code || last->signal)) status = *last;
      break;
    }
    case Stop::lost:
      child.stop_group(SIGKILL);
      platform::terminate(child);
      capture.failure = true;
      break;
    case Stop::exited:
      // Whatever the job left behind in its group goes too.
      child.stop_group(SIGKILL);
      platform::terminate(child);
      capture.failure = false;
      capture.limit = false;
      break;
  }

  // What is still in the pipes; here only dropped bytes raise the limit.
  for (Pipe& pipe : pipes) read_pipe(pipe, kReadsInDrain, true, capture);

  tree.observe();
  tree.terminate();
  (void)::fsync(capture.out);
  (void)child.wait();
  // wait_stopped judges the children only; the main process has been waited for just before.
  const bool cleanup_verified = tree.wait_stopped();
  { auto dropped = std::move(command); }

  if (job->hooks->before_final) job->hooks->before_final(*job);

  // Read after the hook, so a cancellation that arrives during the hook still counts.
  const bool cancelled = job->cancel_requested.load();
  std::string_view outcome;
  // The first match wins. Unverified cleanup outranks even exit code 0, a timeout outranks a
  // cancellation, and a job that exits with 0 after a cancel request is recorded as "cancelled".
  if (!cleanup_verified || capture.failure)
    outcome = "outcome_unknown";
  else if (timed_out)
    outcome = "timed_out";
  else if (capture.limit)
    outcome = "output_limit";
  else if (cancelled)
    outcome = "cancelled";
  else if (status && status->code == 0)
    outcome = "succeeded";
  else
    outcome = "failed";

  const double seconds = seconds_since(started);
  (void)update(*job, [&](json::object& record) {
    // Death by a signal or an unknown status leaves no code, and null is stored.
    if (status && status->code)
      record["exit_code"] = *status->code;
    else
      record["exit_code"] = nullptr;
    record["cleanupVerified"] = cleanup_verified;
    record["children"] = tree.snapshot();
    record["timed_out"] = timed_out;
    record["outputBytes"] = capture.captured;
    record["seconds"] = seconds;
    // The state changes under the same lock as the other final fields, so a poller that sees the
    // job inactive also finds its exit code and final byte count.
    record["state"] = outcome;
  });
}

}  // namespace zendrik::agent_jobs
