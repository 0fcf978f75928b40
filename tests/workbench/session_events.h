// Helpers of the terminal and test-run tests: an application whose events
// are recorded and can be waited for, and a look at the processes in /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "lib/headless_app.h"
#include "lib/state_registry.h"

namespace zendrik::workbench::testing {

struct Event {
  std::string name;
  boost::json::value payload;
};

// Generous: the tests must pass on a machine whose every core is busy.
inline constexpr auto kEventWait = std::chrono::seconds(90);

class RecordedApp {
 public:
  RecordedApp() = default;
  RecordedApp(const RecordedApp&) = delete;
  RecordedApp& operator=(const RecordedApp&) = delete;

  AppHandle& app() { return app_; }
  StateRegistry& states() { return states_; }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until `done(events)` holds; false when kEventWait passes first.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kEventWait, [&] { return done(events_); });
  }

 private:
  void record(std::string_view name, const boost::json::value& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), payload});
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  StateRegistry states_;
  HeadlessApp app_{states_, [this](std::string_view name, const boost::json::value& payload) {
                     record(name, payload);
                   }};
};

inline bool is_event(const Event& event, std::string_view name, std::string_view id) {
  return event.name == name && event.payload.as_object().at("id").as_string() == id;
}

inline std::size_t count_events(const std::vector<Event>& events, std::string_view name,
                                std::string_view id) {
  std::size_t count = 0;
  for (const auto& event : events) count += is_event(event, name, id) ? 1 : 0;
  return count;
}

// The "data" of every `name` event of `id`, joined.
inline std::string joined_data(const std::vector<Event>& events, std::string_view name,
                               std::string_view id) {
  std::string text;
  for (const auto& event : events) {
    if (is_event(event, name, id)) text += event.payload.as_object().at("data").as_string();
  }
  return text;
}

struct ProcessInfo {
  pid_t pid = 0;
  char state = '?';
  pid_t group = 0;
  pid_t session = 0;
  std::string name;
};

// Every process /proc shows that is not a zombie.
inline std::vector<ProcessInfo> live_processes() {
  std::vector<ProcessInfo> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends between the listing and the read is gone:
    // reading its stat then fails (ESRCH), which the stream buffer throws.
    std::string stat;
    try {
      std::ifstream in(entry.path() / "stat");
      stat.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::exception&) {
      continue;
    }
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) {
      continue;
    }
    ProcessInfo info;
    info.pid = std::stoi(pid);
    info.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    pid_t parent = 0;
    rest >> info.state >> parent >> info.group >> info.session;
    if (info.state != 'Z' && info.state != 'X') found.push_back(info);
  }
  return found;
}

// Checks `holds` every 20 ms until it is true; false when kEventWait passes
// first. For conditions that no event announces (processes coming and going).
inline bool eventually(const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + kEventWait;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Waits (bounded, generously) until no live process matches.
inline bool no_process_left(const std::function<bool(const ProcessInfo&)>& matches) {
  return eventually([&] {
    for (const auto& process : live_processes()) {
      if (matches(process)) return false;
    }
    return true;
  });
}

}  // namespace zendrik::workbench::testing
