#include "platform/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <sstream>

#include "platform/helpers.h"
#include "platform/os_error.h"

namespace zendrik::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using testing::write_file;

// Reads one line from a pipe whose writer stays open.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (line.size() < 4096 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

Child start(Command command) {
  auto child = spawn(command);
  if (!child) throw std::runtime_error("spawn failed: " + child.error());
  return std::move(*child);
}

TEST(Spawn, ChildSeesOnlyTheStandardDescriptors) {
  // Opened without close-on-exec, at a number well above anything the probe
  // program opens itself.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(::dup2(leaked, 100), 100);
  ::close(leaked);
  const std::pair<const char*, int> rows[] = {
      {"/proc/self/fd/100", 1},  // closed in the child
      {"/proc/self/fd/0", 0},    // the probe itself works
      {"/proc/self/fd/1", 0},
  };
  for (const auto& [probe, code] : rows) {
    Command command("/usr/bin/test");
    command.args({"-e", probe}).set_stdin(Stdio::null).set_stdout(Stdio::pipe);
    EXPECT_EQ(start(command).wait().code, code) << probe;
  }
  ::close(100);
}

std::uint64_t status_mask(const std::string& status, const std::string& field) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(field + ":"))
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  }
  throw std::runtime_error("no " + field);
}

TEST(Spawn, ChildHasDefaultSignalsAndEmptyMask) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {
  }, old_int{};
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  ::sigaction(SIGINT, &ignore, &old_int);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  const auto bit = [](int sig) { return std::uint64_t{1} << (sig - 1); };
  const std::string ours = testing::read_file("/proc/self/status");
  EXPECT_TRUE(status_mask(ours, "SigIgn") & bit(SIGPIPE));
  EXPECT_TRUE(status_mask(ours, "SigBlk") & bit(SIGUSR1));

  Command command("/usr/bin/cat");
  command.arg("/proc/self/status").set_stdout(Stdio::pipe);
  auto result = output(command);

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(status_mask(result->stdout_text, "SigIgn") & (bit(SIGPIPE) | bit(SIGINT)), 0u);
  EXPECT_EQ(status_mask(result->stdout_text, "SigBlk"), 0u);
}

TEST(Spawn, GroupStopEndsGrandchild) {
  Command command("/bin/sh");
  command.args({"-c", "sleep 300 & echo $!; wait"}).new_process_group().set_stdout(Stdio::pipe);
  Child child = start(command);
  EXPECT_EQ(::getpgid(child.pid()), child.pid());
  const pid_t grandchild = std::stoi(read_line(child.stdout_pipe().get()));
  ASSERT_TRUE(testing::process_starts(grandchild, "sleep"));

  EXPECT_TRUE(child.stop_group(SIGKILL));
  EXPECT_EQ(child.wait().signal, SIGKILL);
  EXPECT_TRUE(testing::process_ends(grandchild, "sleep"));
  EXPECT_FALSE(child.stop_group(SIGKILL));  // never after the leader was reaped
}

TEST(Spawn, GroupOfAnExitedLeaderIsStillReachableUntilReaped) {
  Command command("/bin/sh");
  command.args({"-c", "sleep 300 & echo $!"}).new_session().set_stdout(Stdio::pipe);
  Child child = start(command);
  EXPECT_EQ(::getsid(child.pid()), child.pid());
  const pid_t grandchild = std::stoi(read_line(child.stdout_pipe().get()));

  const auto exited = child.wait_for(std::chrono::steady_clock::now() + 30s, Reap::no);
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->code, 0);
  EXPECT_FALSE(child.reaped());
  ASSERT_TRUE(testing::process_starts(grandchild, "sleep"));

  EXPECT_TRUE(child.stop_group(SIGKILL));
  EXPECT_TRUE(testing::process_ends(grandchild, "sleep"));
  EXPECT_EQ(child.wait().code, 0);
}

TEST(Spawn, StopGroupRefusesAChildWithoutItsOwnGroup) {
  Command command("/usr/bin/sleep");
  command.arg("300");
  Child child = start(command);
  EXPECT_EQ(::getpgid(child.pid()), ::getpgrp());
  EXPECT_FALSE(child.stop_group(SIGKILL));
  EXPECT_FALSE(child.try_wait());
  terminate(child);
  EXPECT_EQ(child.wait().signal, SIGKILL);
}

TEST(Terminate, KillsRunningChildAndLeavesReapedOneAlone) {
  Command sleeper("/usr/bin/sleep");
  sleeper.arg("300");
  Child running = start(sleeper);
  EXPECT_FALSE(running.wait_for(std::chrono::steady_clock::now() + 20ms));
  terminate(running);
  EXPECT_TRUE(running.reaped());
  EXPECT_EQ(running.wait().signal, SIGKILL);

  // Exited but not yet reaped: reaped, its own exit status kept.
  Child exited = start(Command("/bin/true"));
  ASSERT_TRUE(exited.wait_for(std::chrono::steady_clock::now() + 30s, Reap::no));
  terminate(exited);
  EXPECT_TRUE(exited.reaped());
  EXPECT_EQ(exited.wait().code, 0);

  // Long gone and reaped: nothing to do, the status stays.
  terminate(exited);
  EXPECT_EQ(exited.wait().code, 0);
}

TEST(Wait, AChildReapedElsewhereIsAFailedWaitNotAnEnd) {
  // Every way of asking, once something else (here the test) has collected
  // the child: the question fails with ECHILD instead of reading as an end
  // without an exit code; the child counts as reaped, so its pid is never
  // signalled again, and asking again keeps the same answer.
  using Ask = std::function<std::optional<ExitStatus>(Child&)>;
  const struct {
    const char* name;
    Ask ask;
  } cases[] = {
      {"try_wait", [](Child& child) { return child.try_wait(); }},
      {"try_wait without reaping", [](Child& child) { return child.try_wait(Reap::no); }},
      {"wait_for",
       [](Child& child) { return child.wait_for(std::chrono::steady_clock::now() + 30s); }},
      {"wait", [](Child& child) { return std::optional(child.wait()); }},
  };
  for (const auto& c : cases) {
    Command command("/bin/sh");
    command.args({"-c", "exit 7"}).new_session();
    Child child = start(command);
    int raw = 0;
    ASSERT_EQ(::waitpid(child.pid(), &raw, 0), child.pid()) << c.name;
    const auto status = c.ask(child);
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(status->wait_error, os_error_text(ECHILD)) << c.name;
    EXPECT_FALSE(status->code) << c.name;
    EXPECT_FALSE(status->signal) << c.name;
    EXPECT_TRUE(child.reaped()) << c.name;
    EXPECT_FALSE(child.stop_group(SIGKILL)) << c.name;
    const auto again = child.try_wait();
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(again->wait_error, os_error_text(ECHILD)) << c.name;
  }

  // Collected here, the same end carries its code and no error.
  Command command("/bin/sh");
  command.args({"-c", "exit 7"});
  Child child = start(command);
  const ExitStatus status = child.wait();
  EXPECT_EQ(status.code, 7);
  EXPECT_FALSE(status.wait_error);
}

TEST(Spawn, DroppedChildIsKilledAndReaped) {
  pid_t pid;
  {
    Command command("/usr/bin/sleep");
    command.arg("300");
    Child child = start(command);
    pid = child.pid();
    ASSERT_TRUE(testing::process_alive(pid, "sleep"));
  }
  // Reaped, so not even a zombie is left.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST(Spawn, BareNameIsSearchedOnTheCommandsOwnPath) {
  TempDir dir;
  write_file(dir.path() / "bin/zendrik-probe", "#!/bin/sh\necho found on the command PATH\n", 0755);
  write_file(dir.path() / "noexec/zendrik-probe", "#!/bin/sh\n", 0644);
  std::filesystem::create_directories(dir.path() / "empty");

  Command found("zendrik-probe");
  found.env("PATH", (dir.path() / "empty").native() + ":" + (dir.path() / "bin").native());
  auto result = output(found);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_text, "found on the command PATH\n");

  Command elsewhere("sh");  // on our PATH, not on the command's
  elsewhere.env("PATH", (dir.path() / "empty").native());
  EXPECT_EQ(spawn(elsewhere).error(), "No such file or directory");

  Command not_executable("zendrik-probe");
  not_executable.env("PATH", (dir.path() / "noexec").native());
  EXPECT_EQ(spawn(not_executable).error(), "Permission denied");
}

TEST(Spawn, StartFailureIsTheSystemError) {
  TempDir dir;
  write_file(dir.path() / "plain", "data", 0644);
  write_file(dir.path() / "bad-interpreter", "#!/nonexistent/interpreter\n", 0755);
  const std::pair<std::filesystem::path, const char*> rows[] = {
      {dir.path() / "missing", "No such file or directory"},
      {dir.path() / "plain", "Permission denied"},
      {dir.path(), "Permission denied"},
      {dir.path() / "bad-interpreter", "No such file or directory"},
  };
  for (const auto& [program, error] : rows) {
    auto child = spawn(Command(program));
    ASSERT_FALSE(child) << program;
    EXPECT_EQ(child.error(), error) << program;
  }
}

TEST(Spawn, PipesEnvironmentAndWorkingFolder) {
  Command cat("/usr/bin/cat");
  cat.set_stdin(Stdio::pipe).set_stdout(Stdio::pipe);
  Child child = start(cat);
  ASSERT_EQ(::write(child.stdin_pipe().get(), "hello", 5), 5);
  child.stdin_pipe().reset();
  EXPECT_EQ(read_all(child.stdout_pipe().get()), "hello");
  EXPECT_TRUE(child.wait().success());

  Command env("/usr/bin/env");
  env.env_clear().env("A", "1").env("B", "").env("C", "x=y").env("A", "3").env_remove("C");
  auto printed = output(env);
  ASSERT_TRUE(printed) << printed.error();
  EXPECT_EQ(printed->stdout_text, "A=3\nB=\n");

  TempDir dir;
  Command pwd("/bin/pwd");
  pwd.cwd(dir.path());
  auto where = output(pwd);
  ASSERT_TRUE(where);
  EXPECT_EQ(where->stdout_text, std::filesystem::canonical(dir.path()).native() + "\n");

  Command both("/bin/sh");
  both.args({"-c", "echo out; echo err >&2; exit 7"});
  auto streams = output(both);
  ASSERT_TRUE(streams);
  EXPECT_EQ(streams->stdout_text, "out\n");
  EXPECT_EQ(streams->stderr_text, "err\n");
  EXPECT_EQ(streams->status.code, 7);
}

}  // namespace
}  // namespace zendrik::platform

namespace zendrik::platform {
namespace {

TEST(Spawn, OutputAndErrorIntoOpenFiles) {
  TempDir dir;
  const auto out_path = dir.path() / "out.txt";
  const auto err_path = dir.path() / "err.txt";
  UniqueFd out(::open(out_path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  UniqueFd err(::open(err_path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  ASSERT_TRUE(out && err);
  Command command("/bin/sh");
  command.args({"-c", "echo to-out; echo to-err >&2"})
      .set_stdin(Stdio::null)
      .set_stdout(Stdio::pipe)  // the file takes the place of the mode
      .stdout_to_file(out.get())
      .stderr_to_file(err.get());
  auto child = start(command);
  EXPECT_FALSE(child.stdout_pipe());
  EXPECT_EQ(child.wait().code, 0);
  EXPECT_EQ(testing::read_file(out_path), "to-out\n");
  EXPECT_EQ(testing::read_file(err_path), "to-err\n");
}

}  // namespace
}  // namespace zendrik::platform
