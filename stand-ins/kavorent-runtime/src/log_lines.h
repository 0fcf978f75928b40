// The stand-in's own output: every line goes to standard output or error at
// once (the runtime manager copies both into its log) and is kept in a ring
// of the last lines for GET /api/logs.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::runtime_stand_in {

class LogLines {
 public:
  static constexpr std::size_t kKept = 1000;

  void out(std::string_view line);
  void err(std::string_view line);
  // The last n lines (at most kKept), oldest first.
  std::vector<std::string> last(std::size_t n) const;

 private:
  void write(int fd, std::string_view line);

  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

}  // namespace zendrik::runtime_stand_in
