#include "kernel_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "lib/json.h"

namespace zendrik::agent_kernel::test {

namespace fs = std::filesystem;

namespace {
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}
}  // namespace

EngineRuntime runtime() {
  auto found = assets();
  EXPECT_TRUE(found) << (found ? "" : found.error());
  return found ? *found : EngineRuntime{};
}

void KernelFolder::control(std::string_view json) const {
  fs::create_directories(folder);
  std::ofstream(folder / "standin-control.json") << json;
}

boost::json::value KernelFolder::status() const {
  auto parsed = parse_json(read_text(folder / "standin-status.json"));
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : boost::json::value();
}

std::string KernelFolder::lease() const {
  return read_text(folder / "service.native-lease");
}

bool process_exists(pid_t pid) {
  // Signal 0 only probes. An error other than ESRCH, such as EPERM, still means that the process
  // exists.
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

int defunct_children() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = read_text(entry.path() / "stat");
    // The process name stands in parentheses and may itself contain one, so the last one marks its
    // end. The state and the parent id follow after a space.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && state == 'Z') ++count;
  }
  return count;
}

}  // namespace zendrik::agent_kernel::test
