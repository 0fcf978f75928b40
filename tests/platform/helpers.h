// Small fixtures for the platform tests: several environment variables at
// once, the working folder, files with permission bits and a check that a
// process has gone.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::platform::testing {

// Sets and unsets several variables, each restored when the guard goes away
// (in reverse order, so setting one variable twice is fine too).
class EnvGuard {
 public:
  EnvGuard& set(const std::string& name, const std::string& value) {
    scopes_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    return *this;
  }
  EnvGuard& unset(const std::string& name) {
    scopes_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    return *this;
  }
  ~EnvGuard() {
    while (!scopes_.empty()) scopes_.pop_back();
  }

 private:
  std::vector<std::unique_ptr<test::ScopedEnv>> scopes_;
};

// Changes the working folder and changes it back.
class CwdGuard {
 public:
  explicit CwdGuard(const std::filesystem::path& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;
  ~CwdGuard() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }

 private:
  std::filesystem::path saved_;
};

// Writes a file (creating its folders) with the given permission bits.
inline std::filesystem::path write_file(const std::filesystem::path& path,
                                        const std::string& content, mode_t mode = 0644) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
  return path;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// True when `pid` no longer names a running process with the given command
// name (gone, or a zombie waiting for its parent). Looks only at /proc.
inline bool process_alive(pid_t pid, const std::string& comm) {
  const auto dir = std::filesystem::path("/proc") / std::to_string(pid);
  const std::string stat = read_file(dir / "stat");
  if (stat.empty()) return false;
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) {
    return false;
  }
  const std::string name = stat.substr(open + 1, close - open - 1);
  const char state = stat[close + 2];
  return name == comm && state != 'Z' && state != 'X';
}

// A forked child takes a moment to exec its program; waits for that, bounded.
inline bool process_starts(pid_t pid, const std::string& comm) {
  for (int i = 0; i < 200; ++i) {
    if (process_alive(pid, comm)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A killed process takes a moment to die; waits for that, bounded.
inline bool process_ends(pid_t pid, const std::string& comm) {
  for (int i = 0; i < 200; ++i) {
    if (!process_alive(pid, comm)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace zendrik::platform::testing
