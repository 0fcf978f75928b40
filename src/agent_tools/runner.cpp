/*
 * Runs one approved command and gathers its output. The calling thread passes the gate, spends the
 * permit, prepares the sandbox and spawns the child; two reader threads then drain its pipes into
 * one shared buffer while the caller polls for the end or the time-out. Either way the group is
 * killed first, the readers are then stopped and joined, and only after that is the buffer read.
 * Failures before the child exists answer "not started", later ones "effect unknown", since the
 * command may already have changed something.
 */
#include "agent_tools/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <boost/json/value.hpp>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "agent_kernel/gate.h"
#include "agent_tools/permits.h"
#include "platform/os_error.h"
#include "platform/text.h"

namespace zendrik::agent_tools {

namespace json = boost::json;
using std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadBytes = 8'192;
// Reads a stream may still make once the command thread asked it to stop:
// enough to drain what the killed group left in the pipe, bounded when a
// process outside the group keeps writing.
constexpr int kReadsAfterStop = 64;
constexpr auto kIdleWait = std::chrono::milliseconds(10);
// A time-out is noticed up to about this much late, so a limit of 5 s may end near 5.05 s.
constexpr auto kChildPoll = std::chrono::milliseconds(50);

std::unexpected<std::string> not_started(std::string_view why) {
  return std::unexpected(std::string(text::kNotStarted) + std::string(why));
}
std::unexpected<std::string> effect_unknown(std::string_view why) {
  return std::unexpected(std::string(text::kEffectUnknown) + std::string(why));
}

// Lives on the caller's stack, so the readers must be joined before it goes out of scope. The
// caller sets stop; the readers set failed.
struct Shared {
  OutputBuffer output;
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
};

void read_stream(int fd, Shared& shared) {
  char buffer[kReadBytes];
  int passes_after_stop = 0;
  while (true) {
    // Once stop is seen, 64 reads of 8,192 bytes let through at most 524,288 more bytes per
    // stream.
    if (shared.stop.load() && ++passes_after_stop > kReadsAfterStop) return;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return;
    if (got > 0) {
      shared.output.append(std::string_view(buffer, static_cast<std::size_t>(got)));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      shared.failed.store(true);
      return;
    }
    // After stop an empty pipe ends the reading. A process still holding the write end would keep
    // end of file from arriving.
    if (shared.stop.load()) return;
    // Nothing yet: wait for data at most the idle interval.
    pollfd entry{fd, POLLIN, 0};
    ::poll(&entry, 1, static_cast<int>(kIdleWait.count()));
  }
}

// The reader's whole body: anything escaping it means output was lost.
void reader(int fd, Shared* shared) {
  try {
    read_stream(fd, *shared);
  } catch (...) {
    shared->failed.store(true);
  }
}

// The present flags are read first so that they are kept. A blocking read on a quiet pipe would
// keep its reader from seeing stop.
[[nodiscard]] std::expected<void, std::string> make_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    return std::unexpected(platform::os_error_text(errno));
  return {};
}

// The sum is made in single precision and then widened, so 0.1 s comes out as about 0.1000000015.
double elapsed_seconds(steady_clock::duration elapsed) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  const float seconds =
      static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
  return static_cast<double>(seconds);
}

void join_all(std::vector<std::thread>& threads) {
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace

void OutputBuffer::append(std::string_view bytes) {
  // Decoded before locking, so the two readers hold each other up only while the text is changed.
  const std::string decoded = platform::lossy_utf8(bytes);
  std::lock_guard lock(mutex_);
  text_ += decoded;
  // The gap between the two limits keeps the costly shift rare: 119,000 bytes plus 8,192 are cut
  // to at most 60,000, and about 60,000 more must arrive before the next cut.
  if (text_.size() > kOutputCutAt)
    text_.erase(0, text_.size() - platform::cut_utf8_front(text_, kOutputKeep).size());
  std::size_t peak = peak_.load();
  // A failed exchange reloads peak, so the loop also ends when a larger value is already stored.
  while (text_.size() > peak && !peak_.compare_exchange_weak(peak, text_.size())) {
  }
}

std::string OutputBuffer::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::string answer_output(std::string_view text) {
  const std::string_view kept = platform::last_chars(text, kOutputChars);
  if (kept.size() == text.size()) return std::string(text);
  return std::string(text::kOutputCutNotice) + std::string(kept);
}

[[nodiscard]] std::expected<json::object, std::string> project_run_command(
    const Caller& caller, AgentCommandAccessState& state, std::string_view path,
    std::string_view command, std::optional<std::uint64_t> timeout,
    const std::optional<std::string>& permit, RunProbe* probe,
    const std::filesystem::path& bubblewrap) {
  if (auto admitted = agent_kernel::authorize(caller); !admitted)
    return not_started(admitted.error());
  // Comes after the gate, so a refused caller does not spend the permit. From here on any failure
  // needs a new approval.
  auto approved = state.consume(permit, path, command, timeout);
  if (!approved) return not_started(approved.error());
  auto prepared = agent_sandbox::SandboxedCommand::prepare(*approved, std::nullopt, bubblewrap);
  if (!prepared) return not_started(prepared.error());
  prepared->child_command()
      .set_stdin(platform::Stdio::null)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::pipe);

  // Taken before the spawn, so starting the sandbox counts towards the time-out.
  const auto started = steady_clock::now();
  auto child = platform::spawn(prepared->child_command());
  if (!child) return not_started(std::string(text::kSpawnFailed) + child.error());

  const int pipes[] = {child->stdout_pipe().get(), child->stderr_pipe().get()};
  // Both pipes are set before any reader starts, so a failure here has no thread to join.
  for (const int fd : pipes) {
    if (auto set = make_nonblocking(fd); !set) {
      agent_sandbox::terminate_group(*child);
      return effect_unknown(std::string(text::kCannotLimitReading) + set.error());
    }
  }

  Shared shared;
  std::vector<std::thread> readers;
  for (const int fd : pipes) {
    try {
      readers.emplace_back(reader, fd, &shared);
      ::pthread_setname_np(readers.back().native_handle(), "agent-cmd-out");
    } catch (const std::system_error& error) {
      // The first reader may already be running when the second cannot start. It has to be joined,
      // as destroying a joinable thread ends the whole program.
      agent_sandbox::terminate_group(*child);
      shared.stop.store(true);
      join_all(readers);
      return effect_unknown(std::string(text::kCannotReadOutput) + error.what());
    }
  }

  // The child's status is looked at before the clock, so a command that has
  // ended is never reported as timed out. Reap::no keeps the leader's id,
  // and with it the group, reachable for terminate_group.
  const auto limit = std::chrono::seconds(approved->timeout_seconds);
  std::optional<platform::ExitStatus> status;
  bool timed_out = false;
  while (true) {
    status = child->try_wait(platform::Reap::no);
    if (status) break;
    if (steady_clock::now() - started > limit) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kChildPoll);
  }

  // Needed after a normal end too, as background processes may still hold the pipes. Stop follows
  // the kill so that the last reads can drain what was written, and the join makes the buffer and
  // the failed flag final.
  agent_sandbox::terminate_group(*child);
  shared.stop.store(true);
  join_all(readers);
  if (probe) probe->peak_output_bytes = shared.output.peak_bytes();
  // The command ran, but how it ended is not known.
  if (status && status->wait_error) return effect_unknown(*status->wait_error);
  if (shared.failed.load()) return effect_unknown(text::kOutputUnreliable);

  json::object result;
  result["command"] = approved->command_text;
  // The code is null after a time-out and also for an end without an exit code; timed_out tells
  // the two apart.
  if (!timed_out && status && status->code) {
    result["exit_code"] = *status->code;
  } else {
    result["exit_code"] = nullptr;
  }
  result["output"] = answer_output(shared.output.text());
  result["sandbox"] = prepared->metadata();
  // Includes the kill and the draining, so it can exceed the time-out.
  result["seconds"] = elapsed_seconds(steady_clock::now() - started);
  result["timed_out"] = timed_out;
  return result;
}

}  // namespace zendrik::agent_tools
