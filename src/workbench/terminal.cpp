#include "workbench/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "lib/state_registry.h"
#include "platform/child_command.h"
#include "platform/env.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "workbench/paths.h"

namespace zendrik::workbench {

struct TerminalIo {
  platform::UniqueFd master;  // non-blocking
  platform::UniqueFd wake;    // eventfd: input was queued, output acknowledged or closed
  std::mutex mutex;
  std::string queue;  // input the terminal has not taken yet
  // Output pacing, in UTF-16 code units.
  std::uint64_t sent = 0;
  std::uint64_t acknowledged = 0;
  bool paced = false;     // the consumer acknowledges what it takes
  bool released = false;  // the session was closed: read on to the end
};

namespace {

namespace json = boost::json;

constexpr std::string_view kFallbackShell = "/bin/sh";
// Between the hang-up and the kill: five checks 50 ms apart.
constexpr auto kHangUpGrace = std::chrono::milliseconds(200);

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> account_shell() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1U << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || entry.pw_shell == nullptr) return std::nullopt;
    return std::string(entry.pw_shell);
  }
}

// Hang-up first, so the shell can pass it on to its jobs; the kill signal
// when it is still there after the grace period. Reaps by pid.
void end_shell(platform::Child& child) {
  if (child.reaped() || child.pid() <= 0) return;
  ::kill(child.pid(), SIGHUP);
  if (child.wait_for(std::chrono::steady_clock::now() + kHangUpGrace)) return;
  platform::terminate(child);
}

void wake(TerminalIo& io) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(io.wake.get(), &one, sizeof one);
}

void release(TerminalIo& io) {
  {
    std::lock_guard lock(io.mutex);
    io.released = true;
  }
  wake(io);
}

void emit_output(AppHandle& app, const std::string& id, std::string text) {
  json::object payload;
  payload["data"] = std::move(text);
  payload["id"] = id;
  app.events().emit(kTerminalOutputEvent, payload);
}

// Writes queued input while the terminal takes it. False on a write error.
bool write_queued(TerminalIo& io) {
  std::lock_guard lock(io.mutex);
  while (!io.queue.empty()) {
    const ssize_t n = ::write(io.master.get(), io.queue.data(), io.queue.size());
    if (n > 0) {
      io.queue.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && errno == EAGAIN;
    }
  }
  return true;
}

// Whether the reader waits for acknowledgements: a paced consumer has more
// than the high-water mark unacknowledged. `held_since` is when the wait
// began or the last acknowledgement came during it; a wait that lasts
// kTerminalAckSilence drops the pacing until the next acknowledgement.
class Pacing {
 public:
  using Clock = std::chrono::steady_clock;

  // Under the io mutex. The time left before the consumer counts as gone,
  // or nothing when the reader may read.
  std::optional<Clock::duration> hold(TerminalIo& io) {
    const bool over =
        io.paced && !io.released && io.sent - io.acknowledged > kTerminalUnackedHighWater;
    if (!over) {
      held_since_.reset();
      return std::nullopt;
    }
    const auto now = Clock::now();
    if (!held_since_ || io.acknowledged != acknowledged_seen_) held_since_ = now;
    acknowledged_seen_ = io.acknowledged;
    const auto left = *held_since_ + kTerminalAckSilence - now;
    if (left > Clock::duration::zero()) return left;
    io.paced = false;
    held_since_.reset();
    return std::nullopt;
  }

 private:
  std::optional<Clock::time_point> held_since_;
  std::uint64_t acknowledged_seen_ = 0;
};

// Reads what the terminal has ready, up to kTerminalBurstBytes, into `buffer`.
// False once the terminal is gone (EIO when no process holds its slave
// side, or an error); what was read before stays in `buffer`.
bool read_ready(int master, std::string& buffer) {
  buffer.resize(kTerminalBurstBytes);
  std::size_t have = 0;
  bool open = true;
  while (have < kTerminalBurstBytes) {
    const ssize_t n = ::read(master, buffer.data() + have, kTerminalBurstBytes - have);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      open = n < 0 && errno == EAGAIN;
      break;
    }
  }
  buffer.resize(have);
  return open;
}

// The session's I/O thread: output out, queued input in, until the terminal
// is gone (EIO once no process holds its slave side) or an error. While it
// holds for acknowledgements it reads nothing and waits on the wake-up
// (acknowledgement, input, close) and, with input queued, on room to write.
void run_io(AppHandle& app, std::shared_ptr<WorkbenchState> state, std::string id,
            std::shared_ptr<TerminalIo> io, std::uint64_t token) {
  platform::WholeCharacters characters;
  Pacing pacing;
  std::string buffer;
  bool hung_up = false;  // seen while holding: wait for the wake-up alone
  while (true) {
    bool want_write = false;
    std::optional<Pacing::Clock::duration> hold;
    {
      std::lock_guard lock(io->mutex);
      want_write = !io->queue.empty();
      hold = pacing.hold(*io);
    }
    short events = want_write ? POLLOUT : 0;
    if (!hold) events |= POLLIN;
    const bool poll_master = !hold || (want_write && !hung_up);
    pollfd fds[2] = {{poll_master ? io->master.get() : -1, events, 0}, {io->wake.get(), POLLIN, 0}};
    int timeout = -1;
    if (hold) {
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*hold).count());
    }
    if (::poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t ignored = ::read(io->wake.get(), &count, sizeof count);
    }
    if (hold && (fds[0].revents & (POLLHUP | POLLERR))) hung_up = true;
    if (!hold && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      hung_up = false;
      const bool open = read_ready(io->master.get(), buffer);
      if (!buffer.empty()) {
        std::string text = characters.push(buffer);
        if (!text.empty()) {
          // Counted outside the lock that acknowledgements and input take.
          const std::uint64_t units = platform::utf16_length(text);
          {
            std::lock_guard lock(io->mutex);
            io->sent += units;
          }
          emit_output(app, id, std::move(text));
        }
      }
      if (!open) break;
    }
    if ((fds[0].revents & POLLOUT) && !write_queued(*io)) break;
  }
  characters.drop();
  // Released outside the lock: dropping the handle reaps the shell.
  std::optional<TerminalSession> own;
  static_cast<void>(state->sessions.with([&](auto& sessions) {
    const auto it = sessions.find(id);
    if (it == sessions.end() || it->second.token != token) return;
    own = std::move(it->second);
    sessions.erase(it);
  }));
  own.reset();
  io.reset();
  json::object payload;
  payload["id"] = id;
  app.events().emit(kTerminalExitEvent, payload);
}

bool valid_id(std::string_view id) {
  return id.size() <= kTerminalIdMaxBytes && !platform::is_blank(id);
}

}  // namespace

std::string choose_terminal_shell(const std::optional<std::string>& shell_variable,
                                  const std::optional<std::string>& account_shell) {
  if (shell_variable && platform::is_valid_utf8(*shell_variable) &&
      !platform::is_blank(*shell_variable)) {
    return *shell_variable;
  }
  if (account_shell && is_executable_file(*account_shell)) return *account_shell;
  return std::string(kFallbackShell);
}

std::string terminal_shell() {
  return choose_terminal_shell(platform::env_raw("SHELL"), account_shell());
}

[[nodiscard]] std::expected<bool, std::string> terminal_open(
    AppHandle& app, const std::shared_ptr<WorkbenchState>& state, std::string_view id,
    std::string_view cwd, std::uint16_t cols, std::uint16_t rows) {
  if (!valid_id(id)) return std::unexpected(std::string(kTerminalIdRequired));
  auto folder = project_dir(cwd);
  if (!folder) return std::unexpected(std::move(folder.error()));
  terminal_close(*state, id);

  auto pty = platform::open_pty(std::max(rows, kTerminalMinRows), std::max(cols, kTerminalMinCols));
  if (!pty) return std::unexpected(std::move(pty.error()));
  auto io = std::make_shared<TerminalIo>();
  io->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const int flags = ::fcntl(pty->master.get(), F_GETFL);
  if (!io->wake || flags < 0 || ::fcntl(pty->master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(platform::os_error_text(errno));
  }

  platform::Command command = platform::command(terminal_shell());
  command.arg("-l").cwd(*folder).terminal(pty->slave_name);
  platform::remove_app_settings(command);
  command.env("TERM", "xterm-256color").env("COLORTERM", "truecolor");
  auto child = platform::spawn(command);
  // Only the shell keeps the slave side open now, so its end reaches us.
  pty->slave.reset();
  if (!child) return std::unexpected(std::move(child.error()));
  io->master = std::move(pty->master);

  const std::uint64_t token = state->next_token.fetch_add(1);
  std::optional<TerminalSession> replaced;
  auto registered = state->sessions.with([&](auto& sessions) {
    const auto it = sessions.find(std::string(id));
    if (it != sessions.end()) {
      replaced = std::move(it->second);
      sessions.erase(it);
    }
    sessions.emplace(std::string(id), TerminalSession{io, std::move(*child), token});
  });
  if (!registered) return std::unexpected(std::string(kPoisonedText));
  if (replaced) release(*replaced->io);
  replaced.reset();

  try {
    std::thread(run_io, std::ref(app), state, std::string(id), io, token).detach();
  } catch (const std::system_error& error) {
    terminal_close(*state, id);
    return std::unexpected(platform::os_error_text(error.code()));
  }
  return true;
}

[[nodiscard]] std::expected<bool, std::string> terminal_write(WorkbenchState& state,
                                                              std::string_view id,
                                                              std::string_view data) {
  auto sessions = state.sessions.lock();
  if (!sessions) return std::unexpected(std::string(sessions.error().text()));
  const auto it = (*sessions)->find(std::string(id));
  if (it == (*sessions)->end()) return std::unexpected(std::string(kTerminalClosed));
  TerminalIo& io = *it->second.io;
  std::lock_guard lock(io.mutex);
  if (io.queue.size() + data.size() > kTerminalInputQueueBytes) {
    return std::unexpected(std::string(kTerminalInputFull));
  }
  while (io.queue.empty() && !data.empty()) {
    const ssize_t n = ::write(io.master.get(), data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      return std::unexpected(platform::os_error_text(n < 0 ? errno : EIO));
    }
  }
  if (!data.empty()) {
    io.queue.append(data);
    wake(io);
  }
  return true;
}

[[nodiscard]] std::expected<bool, std::string> terminal_resize(WorkbenchState& state,
                                                               std::string_view id,
                                                               std::uint16_t cols,
                                                               std::uint16_t rows) {
  auto sessions = state.sessions.lock();
  if (!sessions) return std::unexpected(std::string(sessions.error().text()));
  const auto it = (*sessions)->find(std::string(id));
  if (it == (*sessions)->end()) return false;
  auto resized = platform::resize_pty(it->second.io->master.get(), std::max(rows, kTerminalMinRows),
                                      std::max(cols, kTerminalMinCols));
  if (!resized) return std::unexpected(std::move(resized.error()));
  return true;
}

bool terminal_ack(WorkbenchState& state, std::string_view id, std::uint64_t length) {
  std::shared_ptr<TerminalIo> io = state.sessions.with_or(
      [&](auto& sessions) {
        const auto it = sessions.find(std::string(id));
        return it == sessions.end() ? nullptr : it->second.io;
      },
      std::shared_ptr<TerminalIo>());
  if (!io) return false;
  {
    std::lock_guard lock(io->mutex);
    io->paced = true;
    io->acknowledged = std::min(io->sent, io->acknowledged + length);
  }
  wake(*io);
  return true;
}

bool terminal_close(WorkbenchState& state, std::string_view id) {
  std::optional<TerminalSession> taken;
  static_cast<void>(state.sessions.with([&](auto& sessions) {
    const auto it = sessions.find(std::string(id));
    if (it == sessions.end()) return;
    taken = std::move(it->second);
    sessions.erase(it);
  }));
  if (!taken) return false;
  release(*taken->io);
  end_shell(taken->child);
  return true;
}

void shutdown(AppHandle& app) {
  auto state = app.states().get<WorkbenchState>();
  if (!state) return;
  static_cast<void>(state->sessions.with([](auto& sessions) {
    for (auto& [id, session] : sessions) {
      release(*session.io);
      end_shell(session.child);
    }
    sessions.clear();
  }));
}

}  // namespace zendrik::workbench
