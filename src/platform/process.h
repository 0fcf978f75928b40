// The one way this program starts child processes.
//
// spawn() uses posix_spawn. Every child gets:
// - only descriptors 0, 1 and 2 (everything above is closed in the child,
//   whoever opened it and whether or not it was close-on-exec);
// - an empty signal mask and default dispositions for every signal, SIGPIPE
//   included, whatever this process ignores or blocks;
// - optionally its own process group or session, so the whole tree it starts
//   can be stopped with one killpg;
// - optionally descriptors passed through at their own numbers, a umask, and
//   resource limits that are only ever lowered.
//
// A command may run on a pseudo-terminal (terminal()): the child leads a new
// session and opens the slave by name onto 0, 1 and 2, so it becomes its
// controlling terminal; this too is posix_spawn.
//
// A command that asks for a umask or limits (which posix_spawn cannot set)
// is started by fork and execve instead; after the fork the child makes only
// async-signal-safe calls, and a failing step sends its errno back through a
// close-on-exec pipe, so the spawn fails with that step's error text.
//
// A Child that is destroyed while still unreaped is killed (its whole group
// when spawn made one, else the one process) and reaped, so no process
// outlives its handle unnoticed and no zombie is left behind. Keep the Child
// for as long as the process should run.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace zendrik::platform {

enum class Stdio { inherit, null, pipe };

class Command {
 public:
  // The environment starts as a copy of this process's environment.
  explicit Command(std::filesystem::path program);

  Command& arg(std::string_view value);
  Command& args(std::initializer_list<std::string_view> values);
  Command& args(const std::vector<std::string>& values);

  // Sets (or replaces in place) one variable of the child's environment.
  Command& env(std::string_view name, std::string_view value);
  Command& env_remove(std::string_view name);
  Command& env_clear();

  Command& cwd(std::filesystem::path folder);
  Command& set_stdin(Stdio mode);
  Command& set_stdout(Stdio mode);
  Command& set_stderr(Stdio mode);

  // Standard output or error into this open file: the child gets a copy of
  // `fd` (which the caller keeps open until spawn returns and closes after).
  // Takes the place of the stream's Stdio mode.
  Command& stdout_to_file(int fd);
  Command& stderr_to_file(int fd);

  // The child leads a new process group (pgid = its pid).
  Command& new_process_group(bool on = true);
  // The child leads a new session (and group), detached from our terminal.
  Command& new_session(bool on = true);

  // Runs the child on the pseudo-terminal whose slave is named `slave` (see
  // open_pty): the child leads a new session, opens the slave by name onto
  // 0, 1 and 2 and so takes it as its controlling terminal. Takes the place
  // of the three Stdio modes; cannot be combined with umask() or limits.
  Command& terminal(std::string slave);

  // Keeps one of our descriptors (3 or above) open in the child at the same
  // number, close-on-exec cleared there only. The caller keeps it open until
  // spawn() returns.
  Command& pass_fd(int fd);
  // The child's file-creation mask.
  Command& umask(mode_t mask);
  // Lowers one resource limit in the child: hard = min(current hard, value),
  // soft = min(current soft, new hard). A limit is never raised. Limits are
  // applied in the order given.
  Command& lower_limit(int resource, rlim_t value);

  struct Limit {
    int resource;
    rlim_t value;
  };

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return args_; }
  const std::vector<std::pair<std::string, std::string>>& environment() const { return env_; }
  std::optional<std::string> get_env(std::string_view name) const;
  const std::optional<std::filesystem::path>& working_dir() const { return cwd_; }
  Stdio stdin_mode() const { return stdin_; }
  Stdio stdout_mode() const { return stdout_; }
  Stdio stderr_mode() const { return stderr_; }
  int stdout_file() const { return stdout_file_; }
  int stderr_file() const { return stderr_file_; }
  bool makes_group() const { return new_group_ || makes_session(); }
  bool makes_session() const { return new_session_ || terminal_.has_value(); }
  const std::optional<std::string>& terminal_name() const { return terminal_; }
  const std::vector<int>& passed_fds() const { return passed_fds_; }
  const std::optional<mode_t>& file_mask() const { return umask_; }
  const std::vector<Limit>& limits() const { return limits_; }
  // Whether spawn() takes the fork/execve path.
  bool needs_fork() const { return umask_.has_value() || !limits_.empty(); }

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::optional<std::filesystem::path> cwd_;
  Stdio stdin_ = Stdio::inherit;
  Stdio stdout_ = Stdio::inherit;
  Stdio stderr_ = Stdio::inherit;
  int stdout_file_ = -1;
  int stderr_file_ = -1;
  bool new_group_ = false;
  bool new_session_ = false;
  std::optional<std::string> terminal_;
  std::vector<int> passed_fds_;
  std::optional<mode_t> umask_;
  std::vector<Limit> limits_;
};

// How a child ended: an exit code or the signal that killed it. Both are
// empty when the status could not be collected: then `wait_error` says why
// (waitid failed, e.g. "No child processes (os error 10)" when someone else
// reaped it), and the child counts as reaped, since it is no longer ours to
// wait for or signal. A caller answers that as an error, never as an end.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  std::optional<std::string> wait_error;
  bool success() const { return code == 0; }
};

// Whether a wait collects the child (Reap::yes) or leaves it a zombie
// (Reap::no), so that its process group id stays reserved and stop_group()
// can still reach the rest of its group.
enum class Reap { yes, no };

class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool reaped() const { return reaped_; }

  // The parent's ends of the pipes asked for; empty otherwise. Reset one to
  // close it, or move it out.
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }

  // Blocks until the child exits and reaps it.
  ExitStatus wait();
  // The status if the child has exited, without blocking; a status with
  // `wait_error` when the question failed.
  std::optional<ExitStatus> try_wait(Reap reap = Reap::yes);
  // Waits until the child exits or the deadline passes.
  std::optional<ExitStatus> wait_for(std::chrono::steady_clock::time_point deadline,
                                     Reap reap = Reap::yes);

  // Sends `sig` to the process group that spawn made for this child. Refused
  // (false) when spawn made no group, once the leader has been reaped (its
  // id may belong to someone else by then), and for group ids <= 1 or our
  // own group. To end a tree whose leader may already have exited, wait with
  // Reap::no, stop the group, then wait().
  bool stop_group(int sig = SIGKILL);

 private:
  friend std::expected<Child, std::string> spawn(const Command& command);
  Child(pid_t pid, bool own_group, UniqueFd in, UniqueFd out, UniqueFd err);
  void finish();

  pid_t pid_ = -1;
  bool own_group_ = false;
  bool reaped_ = true;
  ExitStatus status_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Starts the command. A program without a '/' is searched on the command's
// own PATH (this process's PATH when the command has none). Errors are the
// system's texts, e.g. "No such file or directory" when the program does not
// exist or cannot be found, or the exec failure of the child.
[[nodiscard]] std::expected<Child, std::string> spawn(const Command& command);

// A pseudo-terminal pair: our master side (read, write, resize) and the
// slave side, open here only until the child has started on it (close it
// then, or the master never sees the end of the output).
struct Pty {
  UniqueFd master;
  UniqueFd slave;
  std::string slave_name;
};

// Opens a pair (posix_openpt, grantpt, unlockpt) of the given size, pixels
// 0 by 0. Both descriptors are close-on-exec and neither is our
// controlling terminal. Errors are "{} (os error {})" texts.
[[nodiscard]] std::expected<Pty, std::string> open_pty(unsigned short rows, unsigned short cols);

// Sets the size of the terminal behind a master descriptor (TIOCSWINSZ);
// the foreground programs get SIGWINCH.
[[nodiscard]] std::expected<void, std::string> resize_pty(int master, unsigned short rows,
                                                          unsigned short cols);

// Stops one child: SIGKILL to that process (not its group), then reaps it.
// Errors are ignored. A child that was already reaped is left alone (its pid
// may belong to another process by now), so this returns at once.
void terminate(Child& child);

struct Output {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;
};

// Runs the command to its end with standard input from /dev/null, collecting
// standard output and error. Returns once both streams are closed and the
// child is reaped, so a grandchild that keeps them open keeps this waiting.
[[nodiscard]] std::expected<Output, std::string> output(Command command);

// Reads a descriptor to its end (or its first error other than EINTR).
std::string read_all(int fd);

}  // namespace zendrik::platform
