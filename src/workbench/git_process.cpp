/*
 * Builds one git command line, starts the child, moves bytes through its pipes until they close,
 * and only then collects the exit status. A start failure, a failed pipe and a non-zero exit stay
 * apart: the first two come back as a GitFailure told apart by its started flag, while a non-zero
 * exit is still a GitEnd whose status the caller must test. The small runners differ only in which
 * options they pass and how they fold these outcomes into an optional or a message. Standard
 * output is collected as raw bytes and decoded by the runners afterwards, so a character split
 * between two reads is not damaged.
 */
#include "workbench/git_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "platform/child_command.h"
#include "platform/os_error.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "workbench/paths.h"

namespace zendrik::workbench {

namespace fs = std::filesystem;

namespace {

// Variables that would point git at another repository, index or object
// store than the folder it is asked about.
constexpr std::array<std::string_view, 5> kRedirectingVariables{
    "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_COMMON_DIR"};

// Serves as both the read buffer's size and the upper bound of a single write.
constexpr std::size_t kPiece = 65'536;

// The spawner reports a failed start by the system's message alone; the
// answer carries its number too.
std::string start_error_text(const std::string& message) {
  // Searches for the number whose system message equals the text, which works only while both come
  // from the same message table. Text that matches none of 1 to 255 is passed on unchanged.
  for (int number = 1; number < 256; ++number) {
    if (std::system_category().message(number) == message) return platform::os_error_text(number);
  }
  return message;
}

// Sets started to true, so git_run and git_init_step don't report a pipe or wait error as git
// being unable to start.
GitFailure io_failure(int error) {
  return GitFailure{true, platform::os_error_text(error)};
}

// Feeds `input` and reads both outputs at the same time until every pipe is
// closed.
[[nodiscard]] std::expected<void, GitFailure> drain(platform::Child& child, std::string_view input,
                                                    GitEnd& end) {
  // A reference to the child's own descriptor, so resetting it below really closes the pipe and
  // delivers end of input.
  platform::UniqueFd& in = child.stdin_pipe();
  if (in) {
    if (input.empty()) {
      in.reset();
    } else {
      ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
    }
  }
  std::string buffer(kPiece, '\0');
  // The poll set is rebuilt on each round because a pipe drops out once it is closed. A stream
  // sent to the null device is expected to have no pipe here and so never enters the set.
  while (in || child.stdout_pipe() || child.stderr_pipe()) {
    std::array<pollfd, 3> fds{};
    std::array<platform::UniqueFd*, 3> owners{};
    std::array<std::string*, 3> sinks{};
    nfds_t count = 0;
    if (in) {
      fds[count] = {in.get(), POLLOUT, 0};
      owners[count++] = &in;
    }
    if (child.stdout_pipe()) {
      fds[count] = {child.stdout_pipe().get(), POLLIN, 0};
      sinks[count] = &end.out;
      owners[count++] = &child.stdout_pipe();
    }
    if (child.stderr_pipe()) {
      fds[count] = {child.stderr_pipe().get(), POLLIN, 0};
      sinks[count] = &end.err;
      owners[count++] = &child.stderr_pipe();
    }
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_failure(errno));
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Any event counts, not just the requested one: a hang-up or error is left to the read or
      // write below, which turns it into end of file or an errno.
      if (fds[i].revents == 0) continue;
      if (owners[i] == &in) {
        // The pipe is non-blocking, so a write may take less than offered and the rest waits for
        // the next poll. An input of 150,000 bytes needs at least three writes: 65,536, 65,536 and
        // 18,928.
        const ssize_t wrote = ::write(in.get(), input.data(), std::min(input.size(), kPiece));
        if (wrote < 0) {
          if (errno == EAGAIN || errno == EINTR) continue;
          return std::unexpected(io_failure(errno));
        }
        input.remove_prefix(static_cast<std::size_t>(wrote));
        if (input.empty()) in.reset();  // git sees the end of its input
        continue;
      }
      const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return std::unexpected(io_failure(errno));
      }
      if (got == 0) {
        // End of file on this stream; closing it takes it out of the next round and lets the loop
        // finish.
        owners[i]->reset();
      } else {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
      }
    }
  }
  return {};
}

}  // namespace

[[nodiscard]] std::expected<GitEnd, GitFailure> run_git(const fs::path& program,
                                                        const fs::path& dir,
                                                        const std::vector<std::string>& args,
                                                        const GitOptions& options) {
  // With SIGPIPE ignored, writing to a pipe that git has already closed yields EPIPE instead of
  // ending this process.
  platform::ignore_sigpipe();
  platform::Command command = platform::command(program);
  // These are options of git itself and must stand before the subcommand, which is why args come
  // last. A caller may still begin args with its own "-c" pair, as the history query does.
  command.arg("-C").arg(dir.native());
  if (options.optional_locks_off) command.arg("--no-optional-locks");
  command.args({"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"});
  command.args(args);
  for (const auto name : kRedirectingVariables) command.env_remove(name);
  command.env("GIT_TERMINAL_PROMPT", "0");
  // Tests whether input is present, not whether it has bytes: an empty but present input gets a
  // pipe that drain closes at once.
  command.set_stdin(options.input ? platform::Stdio::pipe : platform::Stdio::null);
  command.set_stdout(platform::Stdio::pipe);
  command.set_stderr(options.capture_stderr ? platform::Stdio::pipe : platform::Stdio::null);

  auto child = platform::spawn(command);
  if (!child) return std::unexpected(GitFailure{false, start_error_text(child.error())});
  GitEnd end;
  // Draining has to come before waiting, since a child blocked on a full output pipe would never
  // exit.
  if (auto drained = drain(*child, options.input.value_or(""), end); !drained)
    return std::unexpected(std::move(drained.error()));
  end.status = child->wait();
  // A status with neither an exit code nor a signal tells nothing about the outcome, so it is
  // reported as a failure instead of passing as a GitEnd.
  if (!end.status.code && !end.status.signal) return std::unexpected(io_failure(ECHILD));
  return end;
}

std::optional<std::string> git_output(const fs::path& dir, const std::vector<std::string>& args,
                                      const fs::path& program) {
  auto end = run_git(
      program, dir, args,
      GitOptions{.optional_locks_off = true, .capture_stderr = false, .input = std::nullopt});
  if (!end || !end->status.success()) return std::nullopt;
  return platform::lossy_utf8(end->out);
}

[[nodiscard]] std::expected<std::string, std::string> git_run(const fs::path& dir,
                                                              const std::vector<std::string>& args,
                                                              std::optional<std::string_view> input,
                                                              const fs::path& program) {
  auto end =
      run_git(program, dir, args,
              GitOptions{.optional_locks_off = false, .capture_stderr = true, .input = input});
  if (!end) {
    if (!end.error().started)
      return std::unexpected(std::string(kGitNotStarted) + end.error().text);
    return std::unexpected(std::move(end.error().text));
  }
  if (end->status.success()) return platform::lossy_utf8(end->out);
  // Kept in a named variable because trimmed is only a view into it.
  const std::string err = platform::lossy_utf8(end->err);
  const std::string_view trimmed = platform::trim(err);
  if (trimmed.empty()) return std::unexpected(std::string(kGitFailed));
  return std::unexpected(std::string(trimmed));
}

std::optional<std::string> git_read(std::string_view dir, const std::vector<std::string>& args,
                                    const fs::path& program) {
  auto end = run_git(
      program, fs::path(dir), args,
      GitOptions{.optional_locks_off = true, .capture_stderr = false, .input = std::nullopt});
  if (!end || !end->status.success()) return std::nullopt;
  return std::string(platform::trim(platform::lossy_utf8(end->out)));
}

[[nodiscard]] std::expected<void, std::string> git_init_step(const fs::path& dir,
                                                             const std::vector<std::string>& args,
                                                             const fs::path& program) {
  auto end = run_git(
      program, dir, args,
      GitOptions{.optional_locks_off = false, .capture_stderr = true, .input = std::nullopt});
  if (!end) {
    if (!end.error().started) return std::unexpected(std::string(kGitMissing));
    return std::unexpected(std::move(end.error().text));
  }
  if (end->status.success()) return {};
  return std::unexpected(std::string(platform::trim(platform::lossy_utf8(end->err))));
}

std::optional<std::string> repository_root(const fs::path& dir, const fs::path& program) {
  auto out = git_output(dir, {"rev-parse", "--show-toplevel"}, program);
  if (!out) return std::nullopt;
  const std::string_view trimmed = platform::trim(*out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

[[nodiscard]] std::expected<std::string, std::string> changes_root(std::string_view path,
                                                                   std::string_view file,
                                                                   const fs::path& program) {
  // The file text is checked first, so a bad one is refused before the project folder is looked up
  // or git is started.
  if (auto valid = validate_repo_file(file); !valid)
    return std::unexpected(std::move(valid.error()));
  auto dir = project_dir(path);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto root = repository_root(*dir, program);
  if (!root) return std::unexpected(std::string(kNotInRepository));
  return *root;
}

}  // namespace zendrik::workbench
