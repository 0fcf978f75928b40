// Fixtures of the sandbox tests: a small project with repositories, running
// a prepared command to its end, and reading back what it printed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agent_sandbox/sandbox.h"
#include "platform/process.h"

namespace zendrik::agent_sandbox::testing {

namespace fs = std::filesystem;

inline void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

inline std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A project with a repository ".git" and a nested one in "nested/.git".
inline fs::path make_project(const fs::path& where) {
  const fs::path project = where / "project";
  write(project / "README.md", "hello\n");
  write(project / ".git/config", "[core]\n\tbare = false\n");
  write(project / ".git/HEAD", "ref: refs/heads/main\n");
  fs::create_directories(project / ".git/hooks");
  write(project / "nested/.git/config", "[core]\n");
  fs::create_directories(project / "nested/.git/hooks");
  return fs::canonical(project);
}

struct Ran {
  platform::ExitStatus status;
  std::string out;
  std::string err;
};

// Prepares and runs the command text to its end; a preparation failure is
// a test failure with an empty result.
inline Ran run_sandboxed(const fs::path& project, const std::string& text,
                         std::uint64_t timeout = 60) {
  auto prepared = SandboxedCommand::prepare({project, text, timeout});
  EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error());
  if (!prepared) return {};
  auto result = platform::output(prepared->child_command());
  EXPECT_TRUE(result) << (result ? "" : result.error());
  if (!result) return {};
  return {result->status, result->stdout_text, result->stderr_text};
}

}  // namespace zendrik::agent_sandbox::testing

namespace zendrik::agent_sandbox::testing {

// Mount point -> "ro" or "rw", from /proc/self/mountinfo text.
inline std::map<std::string, std::string> mount_points(const std::string& mountinfo) {
  std::map<std::string, std::string> points;
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options;
    fields >> id >> parent >> device >> root >> point >> options;
    points[point] = options.substr(0, 2);
  }
  return points;
}

// The descriptors' destinations of "--ro-bind-fd" in a prepared command.
inline std::vector<std::string> read_only_fd_binds(const platform::Command& command) {
  std::vector<std::string> binds;
  const auto& args = command.arguments();
  for (std::size_t i = 0; i + 2 < args.size(); ++i) {
    if (args[i] == "--ro-bind-fd") binds.push_back(args[i + 2]);
  }
  return binds;
}

}  // namespace zendrik::agent_sandbox::testing
