#include "desktop/keep_awake.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "lib/oneshot.h"
#include "platform/text.h"
#include "platform/user_path.h"

namespace zendrik::desktop {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kProgram = "systemd-inhibit";
constexpr std::string_view kNoAskPassword = "--no-ask-password";

// Reads from `fd` until `limit` bytes, the end of the stream, an error or
// the deadline, whichever comes first.
std::string read_until(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string text;
  char buffer[4096];
  while (text.size() < limit) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const std::size_t want = std::min(sizeof buffer, limit - text.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Reads exactly kReadyLine's length from the child's output (blocking) and
// tells whether those bytes are the ready line.
bool read_ready_line(int fd) {
  std::string got;
  char buffer[kReadyLine.size()];
  while (got.size() < kReadyLine.size()) {
    const ssize_t n = ::read(fd, buffer, kReadyLine.size() - got.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got == kReadyLine;
}

bool ask_help(const std::filesystem::path& program) {
  platform::Command help(program);
  help.arg("--help")
      .set_stdin(platform::Stdio::null)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::null)
      .new_process_group();
  auto child = platform::spawn(help);
  if (!child) return false;
  const auto deadline = Clock::now() + kHelpTimeout;
  const std::string text = read_until(child->stdout_pipe().get(), 1 << 20, deadline);
  if (!child->wait_for(deadline, platform::Reap::no)) child->stop_group(SIGKILL);
  child->wait();
  return text.find(kNoAskPassword) != std::string::npos;
}

std::string start_failure(std::string_view reason) {
  return "Не удалось включить защиту от сна: " + std::string(reason);
}

}  // namespace

std::vector<std::string> inhibit_arguments(bool no_ask_password) {
  std::vector<std::string> args{"--what=idle:sleep", "--who=Zendrik Desktop",
                                "--why=Zendrik keep awake enabled", "--mode=block"};
  if (no_ask_password) args.emplace_back(kNoAskPassword);
  args.insert(args.end(),
              {"/bin/sh", "-c", "printf 'ZENDRIK_AWAKE_READY\\n'; exec /bin/cat >/dev/null"});
  return args;
}

bool HelpAnswers::lists_no_ask_password(const std::filesystem::path& program) {
  std::lock_guard lock(mutex_);
  if (auto it = answers_.find(program); it != answers_.end()) return it->second;
  const bool listed = ask_help(program);
  answers_.emplace(program, listed);
  return listed;
}

[[nodiscard]] std::expected<std::shared_ptr<Inhibitor>, std::string> Inhibitor::acquire(
    HelpAnswers& help) {
  // Found through the PATH only: a missing program is the start failure.
  const auto resolved = platform::resolve_program(std::string(kProgram));
  const std::filesystem::path program = resolved ? *resolved : std::filesystem::path(kProgram);
  platform::Command command(program);
  command.env("PATH", platform::child_path())
      .args(inhibit_arguments(resolved && help.lists_no_ask_password(*resolved)))
      .set_stdin(platform::Stdio::pipe)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::pipe)
      .new_process_group();
  auto child = platform::spawn(command);
  if (!child) return std::unexpected(start_failure(child.error()));

  platform::UniqueFd output = std::move(child->stdout_pipe());
  std::shared_ptr<Inhibitor> inhibitor(new Inhibitor(std::move(*child)));
  if (!output) return std::unexpected(std::string("Нет канала подтверждения защиты от сна"));

  // The reader owns the output's read end; when we stop waiting first, the
  // stop below ends the child, the read ends and the send goes nowhere.
  auto [sender, receiver] = oneshot<bool>();
  try {
    std::thread([fd = std::move(output), sender = std::move(sender)]() mutable {
      sender.send(read_ready_line(fd.get()));
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(start_failure(e.what()));
  }

  const auto ready = receiver.recv_until(Clock::now() + kReadyTimeout);
  if (ready && *ready) {
    auto running = inhibitor->active();
    if (!running) return std::unexpected(running.error());
    if (*running) return inhibitor;
  }
  inhibitor->stop();
  return std::unexpected(std::string(kNotConfirmedText) + inhibitor->error_output());
}

Inhibitor::~Inhibitor() {
  stop();
}

[[nodiscard]] std::expected<bool, std::string> Inhibitor::active() {
  if (child_.reaped()) return false;
  return !child_.try_wait(platform::Reap::no).has_value();
}

void Inhibitor::stop() {
  child_.stdin_pipe().reset();
  if (child_.reaped()) return;
  if (!child_.wait_for(Clock::now() + kStopGrace, platform::Reap::no)) {
    child_.stop_group(SIGKILL);
  }
  child_.wait();
}

std::string Inhibitor::error_output() {
  auto& fd = child_.stderr_pipe();
  if (!fd) return {};
  // The child is gone: its output is in the pipe already. The deadline only
  // guards against a stray holder of the write end.
  const std::string bytes =
      read_until(fd.get(), kErrorOutputLimit, Clock::now() + std::chrono::milliseconds(200));
  fd.reset();
  if (!platform::is_valid_utf8(bytes)) return {};
  return std::string(platform::trim(bytes));
}

[[nodiscard]] std::expected<bool, std::string> set_keep_awake(HelpAnswers& help,
                                                              std::shared_ptr<Inhibitor>& held,
                                                              bool on) {
  const auto release = [&held] {
    if (held) held->stop();
    held.reset();
  };
  if (!on) {
    release();
    return false;
  }
  if (held) {
    auto running = held->active();
    if (!running) return std::unexpected(running.error());
    if (!*running) release();
  }
  if (!held) {
    auto acquired = Inhibitor::acquire(help);
    if (!acquired) return std::unexpected(acquired.error());
    held = std::move(*acquired);
  }
  auto running = held->active();
  if (!running) return std::unexpected(running.error());
  if (!*running) release();
  return *running;
}

[[nodiscard]] std::expected<bool, std::string> keep_awake_status(DesktopState& state) {
  auto guard = state.keep_awake.lock();
  if (!guard) return std::unexpected(std::string(guard.error().text()));
  std::shared_ptr<Inhibitor>& held = **guard;
  if (!held) return false;
  auto running = held->active();
  if (!running) return std::unexpected(running.error());
  if (!*running) {
    held->stop();
    held.reset();
  }
  return *running;
}

bool keep_awake_active(DesktopState& state) {
  return keep_awake_status(state).value_or(false);
}

void release_keep_awake(DesktopState& state) {
  (void)state.keep_awake.with([](std::shared_ptr<Inhibitor>& held) {
    if (held) held->stop();
    held.reset();
  });
}

void register_keep_awake_commands(CommandTable& table) {
  table.sync(
      "desktop_keep_awake_set",
      [](bool enabled, std::shared_ptr<DesktopState> state) -> std::expected<bool, std::string> {
        auto guard = state->keep_awake.lock();
        if (!guard) return std::unexpected(std::string(guard.error().text()));
        return set_keep_awake(state->keep_awake_help, **guard, enabled);
      });
}

void keep_awake_exit_step(AppHandle& app) {
  if (auto state = app.states().get<DesktopState>()) release_keep_awake(*state);
}

}  // namespace zendrik::desktop
