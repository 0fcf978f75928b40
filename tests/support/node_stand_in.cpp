/*
 * Starts a Node script as a child process, reads the first line it prints on stdout and keeps the
 * JSON object found there together with its origin. The constructor spawns, reads and parses in
 * that order and throws if any step gives no usable result. The destructor ends the child's
 * process group, first with a request and then by force.
 */
#include "support/node_stand_in.h"

#include "lib/json.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace zendrik::test {

NodeStandIn::NodeStandIn(const std::filesystem::path& script,
                         const std::vector<std::string>& args) {
  platform::Command command("node");
  // With --exit-with-stdin it ends when this process does, even after a crash.
  command.arg(script.string()).arg("--exit-with-stdin");
  if (!args.empty()) command.args(args);
  command.set_stdin(platform::Stdio::pipe)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::null)
      .new_process_group();
  auto child = platform::spawn(command);
  if (!child) throw std::runtime_error("node: " + child.error());
  child_.emplace(std::move(*child));
  // The first line is {"origin":"http://127.0.0.1:N", ...}.
  std::string line;
  const int fd = child_->stdout_pipe().get();
  // A generous bound: a busy machine may take its time to start node.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Each poll waits at most 200 ms, so the deadline is looked at again even while the child
    // prints nothing.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  // A read takes up to 256 bytes and may run past the line feed; only the part before it is
  // parsed.
  auto first = parse_json(line.substr(0, line.find('\n')));
  if (!first || !first->is_object() || !first->as_object().contains("origin"))
    throw std::runtime_error("stand-in did not announce its origin: " + line);
  announced_ = std::move(first->as_object());
  origin_ = std::string(announced_.at("origin").as_string());
}

NodeStandIn::~NodeStandIn() {
  if (!child_) return;
  child_->stop_group(SIGTERM);
  // The group gets 5 s to end after SIGTERM. SIGKILL cannot be caught, so the wait without a limit
  // comes only after it.
  if (!child_->wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(5))) {
    child_->stop_group(SIGKILL);
    child_->wait();
  }
}

}  // namespace zendrik::test
