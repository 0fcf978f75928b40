#include "web_research/browser_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "agent_kernel/assets.h"
#include "agent_kernel/gate.h"
#include "agent_sandbox/sandbox.h"
#include "lib/json.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "public_http/public_http.h"

namespace zendrik::web_research::external_browser {

namespace json = boost::json;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollInterval{25};
constexpr std::string_view kWorkerFlag = "--browser-worker";

[[nodiscard]] std::unexpected<std::string> failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Milliseconds left until `deadline` for poll(): 0 once it has passed,
// rounded up so a wait never ends just short of it.
int poll_timeout(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// Writes the whole request into the worker's input, waiting no later than
// `deadline` for room: a worker that never reads must not hold the caller.
bool write_request(const platform::UniqueFd& input, std::string_view bytes,
                   Clock::time_point deadline) {
  const int flags = ::fcntl(input.get(), F_GETFL);
  if (flags < 0 || ::fcntl(input.get(), F_SETFL, flags | O_NONBLOCK) != 0) return false;
  while (!bytes.empty()) {
    const ssize_t written = ::write(input.get(), bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written == 0 || errno != EAGAIN) return false;
    pollfd room{input.get(), POLLOUT, 0};
    const int ready = ::poll(&room, 1, poll_timeout(deadline));
    if (ready == 0) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
  return true;
}

// What the reader thread took from the worker's output.
struct Answer {
  std::string bytes;
  bool read_failed = false;
  bool reader_stopped = false;
  // The deadline came before the end of the output.
  bool cut_off = false;
};

// Reads the output until its end, one byte past the size cap, or the
// deadline, then closes the pipe (`output` goes with the thread), so a
// worker still writing past the cap gets a broken pipe.
void read_answer(platform::UniqueFd output, Clock::time_point deadline, Answer& answer) {
  try {
    std::string chunk(64 * 1024, '\0');
    while (answer.bytes.size() <= kMaxAnswerBytes) {
      pollfd readable{output.get(), POLLIN, 0};
      const int ready = ::poll(&readable, 1, poll_timeout(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        answer.read_failed = true;
        return;
      }
      if (ready == 0) {
        answer.cut_off = true;
        return;
      }
      const std::size_t room = kMaxAnswerBytes + 1 - answer.bytes.size();
      const ssize_t got = ::read(output.get(), chunk.data(), std::min(chunk.size(), room));
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) {
        answer.read_failed = true;
        return;
      }
      if (got == 0) return;
      answer.bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
  } catch (...) {
    answer.reader_stopped = true;
  }
}

// Polls the worker every 25 ms until it exits or has run for the limit.
// The exit is looked at without reaping, so the group id stays reserved for
// the group kill that follows. True only for an exit with status 0.
bool await_exit(platform::Child& worker, Clock::time_point started,
                std::chrono::milliseconds limit) {
  while (true) {
    if (auto status = worker.try_wait(platform::Reap::no))
      return !status->wait_error && status->success();
    if (Clock::now() - started >= limit) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// The answer's result, or the error it gives.
[[nodiscard]] std::expected<json::value, std::string> answer_value(const Answer& answer) {
  if (answer.bytes.size() > kMaxAnswerBytes) return failure(text::kTooLarge);
  auto parsed = parse_json(answer.bytes);
  if (!parsed) return failure(text::kBadJson);
  const json::object* fields = parsed->if_object();
  const json::value* ok = fields ? fields->if_contains("ok") : nullptr;
  if (ok && ok->is_bool() && ok->get_bool()) {
    const json::value* result = fields->if_contains("result");
    return result ? *result : json::value(nullptr);
  }
  const json::value* error = fields ? fields->if_contains("error") : nullptr;
  if (error && error->is_string()) return failure(error->get_string());
  return failure(text::kUnavailable);
}

// The exchange itself, under a permit the caller holds.
[[nodiscard]] std::expected<json::value, std::string> exchange(const Runtime& runtime,
                                                               const json::object& request,
                                                               const WorkerLimits& limits) {
  platform::Command command(runtime.node);
  command.args({runtime.script.string(), kWorkerFlag})
      .set_stdin(platform::Stdio::pipe)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::null)
      .new_process_group();
  // A worker that dies before reading must make the write fail, not end us.
  platform::ignore_sigpipe();
  auto worker = platform::spawn(command);
  if (!worker) return failure(text::kCannotStart);
  if (!worker->stdin_pipe()) {
    agent_sandbox::terminate_group(*worker);
    return failure(text::kNoInput);
  }
  if (!worker->stdout_pipe()) {
    agent_sandbox::terminate_group(*worker);
    return failure(text::kNoOutput);
  }

  const std::string line = to_sorted_json(request) + "\n";
  if (!write_request(worker->stdin_pipe(), line, Clock::now() + limits.run_limit)) {
    agent_sandbox::terminate_group(*worker);
    return failure(text::kRequestRefused);
  }
  worker->stdin_pipe().reset();

  // The run limit counts from the first poll, which follows at once.
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + limits.run_limit;
  Answer answer;
  std::thread reader;
  try {
    reader = std::thread(read_answer, std::move(worker->stdout_pipe()), deadline, std::ref(answer));
  } catch (const std::system_error&) {
    agent_sandbox::terminate_group(*worker);
    return failure(text::kReaderStopped);
  }
  const bool exited_cleanly = await_exit(*worker, started, limits.run_limit);
  // Whether it exited or ran out of time, nothing the worker started may
  // outlive the request: a process left holding the output would otherwise
  // keep the reader, and with it the permit, waiting.
  agent_sandbox::terminate_group(*worker);
  reader.join();

  if (answer.reader_stopped) return failure(text::kReaderStopped);
  if (answer.read_failed) return failure(text::kReadFailed);
  if (!exited_cleanly || answer.cut_off) return failure(text::kInterrupted);
  return answer_value(answer);
}

}  // namespace

[[nodiscard]] std::expected<Permit, std::string> Permit::acquire(WebResearchState& state,
                                                                 std::chrono::milliseconds wait) {
  try {
    std::unique_lock lock(state.worker_mutex);
    if (!state.worker_released.wait_for(lock, wait,
                                        [&] { return state.workers_running < kMaxWorkers; }))
      return failure(text::kBusy);
    ++state.workers_running;
  } catch (const std::system_error&) {
    return failure(text::kPermitsUnavailable);
  }
  return Permit(state);
}

Permit::Permit(Permit&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

Permit::~Permit() {
  if (!state_) return;
  try {
    std::lock_guard lock(state_->worker_mutex);
    if (state_->workers_running > 0) --state_->workers_running;
  } catch (const std::system_error&) {
    // The count stays as it is when it cannot be taken.
    return;
  }
  state_->worker_released.notify_one();
}

[[nodiscard]] std::expected<json::value, std::string> Runtime::request(
    WebResearchState& state, const json::object& request, const WorkerLimits& limits) const {
  auto permit = Permit::acquire(state, limits.permit_wait);
  if (!permit) return std::unexpected(std::move(permit.error()));
  return exchange(*this, request, limits);
}

[[nodiscard]] std::expected<Runtime, std::string> installed_runtime() {
  auto assets = agent_kernel::assets();
  if (!assets) return std::unexpected(std::move(assets.error()));
  return Runtime{std::move(assets->node), std::move(assets->script)};
}

[[nodiscard]] std::expected<json::value, std::string> read(WebResearchState& state, AppHandle* app,
                                                           std::string_view url,
                                                           std::optional<std::string_view> browser,
                                                           const WorkerSetup& setup) {
  // Checked before anything else, so a refused address never starts a
  // worker. The normalised URL it gives is not used: the worker gets the
  // caller's text.
  if (auto checked = public_http::check_public_target(url); !checked)
    return std::unexpected(std::move(checked.error()));
  if (!app) return failure(text::kNoRuntime);
  auto runtime = setup.runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  json::object request;
  request["action"] = "read";
  request["browser"] = browser.value_or("auto");
  request["url"] = url;
  return runtime->request(state, request, setup.limits);
}

[[nodiscard]] std::expected<json::value, std::string> list(WebResearchState& state,
                                                           const WorkerSetup& setup) {
  auto runtime = setup.runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  json::object request;
  request["action"] = "list";
  return runtime->request(state, request, setup.limits);
}

[[nodiscard]] std::expected<json::value, std::string> web_browsers(WebResearchState& state,
                                                                   const Caller& caller,
                                                                   const WorkerSetup& setup) {
  if (auto admitted = agent_kernel::authorize(caller); !admitted)
    return std::unexpected(std::move(admitted.error()));
  return list(state, setup);
}

}  // namespace zendrik::web_research::external_browser
