// Asking the user's login shell for its PATH.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/user_path.h"

namespace zendrik::platform {
namespace {

constexpr std::string_view kStartMarker = "__ZENDRIK_PATH__";
constexpr std::string_view kEndMarker = "__ZENDRIK_END__";
constexpr const char* kPrintPath = "printf '__ZENDRIK_PATH__%s__ZENDRIK_END__' \"$PATH\"";
constexpr const char* kDefaultShell = "/bin/zsh";

// Reads `fd` to its end. Nothing when the deadline passes first; a read
// error ends the text early but keeps what was read.
std::optional<std::string> read_until_eof(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string text;
  char buffer[4096];
  while (true) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(ms));
    if (ready < 0 && errno != EINTR) return text;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

}  // namespace

std::optional<std::string> parse_login_shell_output(std::string_view text) {
  const std::size_t start = text.find(kStartMarker);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(start + kStartMarker.size());
  const std::size_t end = rest.find(kEndMarker);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view value = trim(rest.substr(0, end));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> login_shell_path() {
  std::string shell = kDefaultShell;
  if (auto value = env_raw("SHELL"); value && !value->empty() && is_valid_utf8(*value)) {
    shell = std::move(*value);
  }
  Command command(shell);
  command.arg("-ilc").arg(kPrintPath);
  command.set_stdin(Stdio::null).set_stdout(Stdio::pipe).set_stderr(Stdio::null);
  // Its own session keeps the shell off our terminal and lets one killpg end
  // whatever its profile started, so nothing can hold the pipe open.
  command.new_session();
  auto child = spawn(command);
  if (!child) return std::nullopt;

  // One deadline covers the output and the exit: a profile that closes its
  // output and keeps running must not hold up start-up either.
  const auto deadline = std::chrono::steady_clock::now() + kLoginShellTimeout;
  auto text = read_until_eof(child->stdout_pipe().get(), deadline);
  child->stdout_pipe().reset();
  if (!child->wait_for(deadline, Reap::no)) child->stop_group(SIGKILL);
  child->wait();

  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return parse_login_shell_output(*text);
}

}  // namespace zendrik::platform
