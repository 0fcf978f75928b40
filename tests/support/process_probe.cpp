/*
 * Tells whether processes still run by parsing their stat files under /proc. read_stat() gets the
 * state and group, ended() sorts out the states that count as gone, and the two public functions
 * apply both to one pid or to a scan of all processes. Each answer is a snapshot, since a process
 * may end right after it was read.
 */
#include "support/process_probe.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace zendrik::test {
namespace {

struct ProcessStat {
  char state = '?';
  pid_t group = 0;
};

// The state and group fields of /proc/<pid>/stat; the command name before
// them may hold spaces and parentheses, so the fields are read after the
// last ')'.
std::optional<ProcessStat> read_stat(const std::filesystem::path& folder) {
  std::ifstream in(folder / "stat", std::ios::binary);
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  // A file that could not be read leaves the text empty and ends here too. In "7 (a) b) S 1 7" the
  // last ')' is followed by a blank, then state S, parent 1 and group 7, hence the step of two.
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  ProcessStat parsed;
  pid_t parent = 0;
  fields >> parsed.state >> parent >> parsed.group;
  if (!fields) return std::nullopt;
  return parsed;
}

bool ended(const ProcessStat& stat) {
  return stat.state == 'Z' || stat.state == 'X';
}

}  // namespace

bool process_running(pid_t pid) {
  const auto stat = read_stat(std::filesystem::path("/proc") / std::to_string(pid));
  return stat && !ended(*stat);
}

bool group_alive(pid_t group) {
  // With an error code, a failure to open /proc gives an empty loop and the answer false, not an
  // exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = read_stat(entry.path());
    // A process may vanish between the listing and the read; it then has no stat and is passed
    // over.
    if (stat && stat->group == group && !ended(*stat)) return true;
  }
  return false;
}

}  // namespace zendrik::test
