// The OpenAI-compatible stand-in (stand-ins/openai-compatible) as a child in
// its own process group, with its ports and its control routes.
#pragma once

#include "platform/process.h"
#include "relay_client.h"
#include "test_paths.h"

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zendrik::relay_proxy::test_support {

// Runs a program to its end; gives its standard output.
inline std::string run_output(platform::Command command) {
  // Standard input is the null device, so a program that reads it meets end of file at once
  // instead of waiting for input that nobody will type.
  command.set_stdout(platform::Stdio::pipe).set_stdin(platform::Stdio::null).new_process_group();
  auto child = platform::spawn(command);
  if (!child) throw std::runtime_error(child.error());
  std::string out;
  char buffer[8192];
  // The pipe is drained before the wait: a child that writes more than the pipe holds would block
  // until someone reads, and waiting first would then never end. End of file and a read error both
  // stop the loop, and what was gathered up to then is returned.
  for (ssize_t n; (n = ::read(child->stdout_pipe().get(), buffer, sizeof buffer)) > 0;) {
    out.append(buffer, n);
  }
  child->wait();
  return out;
}

// Once constructed, both ports are set, because the constructor blocks until the child has printed
// them and throws when it has not.
class StandIn {
 public:
  StandIn(const std::filesystem::path& cert, const std::filesystem::path& key) {
    platform::Command command("node");
    command.arg((test::source_dir() / "stand-ins/openai-compatible/server.mjs").string())
        .args({"--cert", cert.string(), "--key", key.string()})
        .set_stdout(platform::Stdio::pipe)
        .set_stdin(platform::Stdio::null)
        .set_stderr(platform::Stdio::null)
        .new_process_group();
    auto child = platform::spawn(command);
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
    std::string line;
    // The timeout applies to each poll, not to the whole start: every piece of output that arrives
    // without a line feed begins a new wait.
    pollfd wait{child_->stdout_pipe().get(), POLLIN, 0};
    // A generous bound: a busy machine may take its time to start node.
    while (line.find('\n') == std::string::npos && ::poll(&wait, 1, 60'000) > 0) {
      char buffer[256];
      ssize_t n = ::read(wait.fd, buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, n);
    }
    // A timeout or an early end of output also leads here, with an empty or partial line; the
    // parse then fails and the message shows what did arrive.
    auto ports = parse_json(line);
    if (!ports) throw std::runtime_error("the stand-in printed no ports: " + line);
    https_port = static_cast<std::uint16_t>(ports->at("https").to_number<int>());
    control_port = static_cast<std::uint16_t>(ports->at("control").to_number<int>());
  }
  ~StandIn() {
    // The signal goes to the whole process group, so children that node may have started in it get
    // it too. The wait after it is bounded to two seconds, so a slow exit cannot hold up the test
    // run.
    if (child_) {
      child_->stop_group(SIGTERM);
      child_->wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    }
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(https_port); }

  // A control route; gives the answer's body.
  std::string control(const std::string& method, const std::string& path,
                      const std::string& body = "") const {
    std::string answer =
        raw_exchange(control_port,
                     method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    // The added 4 steps over the blank line itself: in "HTTP/1.1 200 OK\r\n\r\n{}" the search
    // gives 15 and the body starts at 19. The status goes with the head, so callers can judge a
    // control call only by its body.
    return answer.substr(answer.find("\r\n\r\n") + 4);
  }

  std::uint16_t https_port = 0, control_port = 0;

 private:
  // Optional because the child is spawned in the constructor's body, after the members are
  // initialised.
  std::optional<platform::Child> child_;
};

}  // namespace zendrik::relay_proxy::test_support
