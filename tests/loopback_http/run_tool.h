// Runs an outside program (curl, node, python3) to its end for a test,
// feeding it standard input when given.
#pragma once

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_command.h"
#include "platform/process.h"

namespace zendrik::test {

struct ToolRun {
  int exit_code = -1;
  std::string out, err;
};

inline ToolRun run_tool(const std::vector<std::string>& argv, const std::string& input = {}) {
  platform::Command command = platform::command(argv.at(0));
  command.args(std::vector<std::string>(argv.begin() + 1, argv.end()))
      .set_stdin(platform::Stdio::pipe)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::pipe);
  auto child = platform::spawn(command);
  if (!child) return {-1, "", "spawn failed: " + child.error()};
  platform::UniqueFd in = std::move(child->stdin_pipe());
  std::thread feeder([&in, &input] {
    // A program that exits without reading its input must not kill the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::string_view rest = input;
    while (!rest.empty()) {
      const ssize_t n = ::write(in.get(), rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    in.reset();
  });
  std::string err;
  std::thread error_reader([&] { err = platform::read_all(child->stderr_pipe().get()); });
  ToolRun run;
  run.out = platform::read_all(child->stdout_pipe().get());
  error_reader.join();
  feeder.join();
  run.err = std::move(err);
  run.exit_code = child->wait().code.value_or(-1);
  return run;
}

}  // namespace zendrik::test
