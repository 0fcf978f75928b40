// What the kernel's integration tests share: the engine runtime beside the
// test binary, a private folder per test, the stand-in's control and status
// files, and checks on the processes the tests started.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include <boost/json/value.hpp>

#include "agent_kernel/assets.h"
#include "support/temp_dir.h"

namespace zendrik::agent_kernel::test {

// The wrapper and script beside this test binary (asserts they exist).
EngineRuntime runtime();

struct KernelFolder {
  zendrik::test::TempDir dir;
  std::filesystem::path folder = dir.path() / "data" / "agent-kernel-v1";

  // Writes standin-control.json (creating the folder).
  void control(std::string_view json) const;
  // standin-status.json as the stand-in wrote it at start.
  boost::json::value status() const;
  std::string lease() const;
};

// Whether a process with this id exists (zombies included).
bool process_exists(pid_t pid);
// Children of this process that have exited but were never reaped.
int defunct_children();

}  // namespace zendrik::agent_kernel::test
