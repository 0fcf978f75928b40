// Waiting for, signalling and reaping children started by spawn().
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/os_error.h"
#include "platform/process.h"

namespace zendrik::platform {
namespace {

ExitStatus status_from(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    status.signal = info.si_status;
  }
  return status;
}

ExitStatus wait_failed(int error_number) {
  ExitStatus status;
  status.wait_error = os_error_text(error_number);
  return status;
}

// A descriptor that becomes readable when the process exits. Called through
// syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up, so a wait never ends just before its deadline and spins.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

Child::Child(pid_t pid, bool own_group, UniqueFd in, UniqueFd out, UniqueFd err)
    : pid_(pid),
      own_group_(own_group),
      reaped_(false),
      stdin_(std::move(in)),
      stdout_(std::move(out)),
      stderr_(std::move(err)) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      reaped_(std::exchange(other.reaped_, true)),
      status_(other.status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    finish();
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    reaped_ = std::exchange(other.reaped_, true);
    status_ = other.status_;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() {
  finish();
}

// A dropped handle ends what it started: the group spawn made (reachable
// because the leader is not reaped yet), else the one process; then reaps.
void Child::finish() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (pid_ <= 0 || reaped_) return;
  if (!(own_group_ && stop_group(SIGKILL))) ::kill(pid_, SIGKILL);
  wait();
}

ExitStatus Child::wait() {
  if (reaped_) return status_;
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  reaped_ = true;
  status_ = rc == 0 ? status_from(info) : wait_failed(errno);
  return status_;
}

std::optional<ExitStatus> Child::try_wait(Reap reap) {
  if (reaped_) return status_;
  siginfo_t info{};
  const int options = WEXITED | WNOHANG | (reap == Reap::no ? WNOWAIT : 0);
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, options);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Not our child any more (reaped elsewhere) or not a child at all:
    // nothing left to wait for, and its pid must never be signalled again.
    reaped_ = true;
    status_ = wait_failed(errno);
    return status_;
  }
  if (info.si_pid == 0) return std::nullopt;
  const ExitStatus status = status_from(info);
  if (reap == Reap::yes) {
    reaped_ = true;
    status_ = status;
  }
  return status;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::steady_clock::time_point deadline,
                                          Reap reap) {
  if (auto status = try_wait(reap)) return status;
  // The pid is still ours (unreaped), so the descriptor names this child.
  UniqueFd pidfd(open_pidfd(pid_));
  while (true) {
    const int ms = milliseconds_until(deadline);
    if (ms == 0) return try_wait(reap);
    if (pidfd) {
      pollfd entry{pidfd.get(), POLLIN, 0};
      const int rc = ::poll(&entry, 1, ms);
      if (rc < 0 && errno != EINTR) pidfd.reset();
    } else {
      // Kernels without pidfd: check at short intervals.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
    }
    if (auto status = try_wait(reap)) return status;
  }
}

bool Child::stop_group(int sig) {
  if (!own_group_ || reaped_ || pid_ <= 1) return false;
  // spawn made the group with the child as its leader, so its id is the
  // child's pid, reserved for as long as the leader is not reaped.
  const pid_t group = pid_;
  if (group <= 1 || group == ::getpgrp()) return false;
  return ::killpg(group, sig) == 0;
}

void terminate(Child& child) {
  if (child.reaped() || child.pid() <= 0) return;
  ::kill(child.pid(), SIGKILL);
  child.wait();
}

std::string read_all(int fd) {
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

[[nodiscard]] std::expected<Output, std::string> output(Command command) {
  command.set_stdin(Stdio::null).set_stdout(Stdio::pipe).set_stderr(Stdio::pipe);
  auto child = spawn(command);
  if (!child) return std::unexpected(child.error());
  Output result;
  // Both pipes are drained together so that neither can fill up and stall.
  pollfd fds[2] = {{child->stdout_pipe().get(), POLLIN, 0},
                   {child->stderr_pipe().get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.stdout_text, &result.stderr_text};
  char buffer[16384];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll skips negative descriptors
      }
    }
  }
  child->stdout_pipe().reset();
  child->stderr_pipe().reset();
  result.status = child->wait();
  return result;
}

}  // namespace zendrik::platform
