// Whether a process group still has live members. A group counts as gone
// when no process of it is left but zombies: the machine's init may leave
// orphaned zombies unreaped, and a zombie is an ended process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_time.h"

namespace zendrik::test {

inline std::vector<pid_t> live_group_members(pid_t group) {
  std::vector<pid_t> members;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp != group || state == 'Z' || state == 'X') continue;
    members.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return members;
}

// Polls until no live process is left in the group, for at most `limit`
// (scaled by the test time factor).
inline bool wait_group_gone(pid_t group,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return eventually([&] { return live_group_members(group).empty(); }, limit);
}

}  // namespace zendrik::test
