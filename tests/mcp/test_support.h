// Helpers of the MCP process tests: a temporary HOME, the scripted server's
// start arguments, and whether the processes a test started are gone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mcp/start.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace zendrik::mcp::test {

inline std::filesystem::path fake_server() {
  return zendrik::test::source_dir() / "tests" / "mcp" / "fake_stdio_server.py";
}

// Whether the process exists and is not a zombie.
inline bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

class McpProcessTest {
 public:
  McpProcessTest() : home_env_("HOME", home_.path().string()) {}

  // Starts of the scripted server in `mode`, in a folder of its own.
  StdioStart fake(const std::string& id, const std::string& mode) const {
    StdioStart start;
    start.id = id;
    start.command = "/usr/bin/python3";
    start.args = {fake_server().string(), mode};
    start.env = std::map<std::string, std::string>{{"FAKE_MCP_PID_FILE", pid_file().string()}};
    start.cwd = work_.path().string();
    return start;
  }

  // Every pid the scripted servers (and their grandchildren) wrote.
  std::vector<pid_t> started_pids() const {
    std::vector<pid_t> pids;
    std::ifstream in(pid_file());
    for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
  }
  bool any_alive() const {
    for (pid_t pid : started_pids())
      if (alive(pid)) return true;
    return false;
  }

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path pid_file() const { return work_.path() / "pids"; }

 private:
  zendrik::test::TempDir home_;
  zendrik::test::TempDir work_;
  zendrik::test::ScopedEnv home_env_;
};

}  // namespace zendrik::mcp::test
