// Test doubles for driving the command table as the shell does: a reply sink
// that records every answer, and a headless application over a registry.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "lib/catalogue.h"
#include "lib/command_table.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/reply.h"

namespace zendrik::test {

// The record the skill-list commands of the dispatcher tests answer with.
// Stand-ins of the workbench's states for catalogue rows that take them,
// matched by name as the real ones are.
struct TestRunnerState {
  static constexpr std::string_view kStateName = "TestRunnerState";
};
struct WorkbenchState {
  static constexpr std::string_view kStateName = "WorkbenchState";
};

struct SkillEntry {
  static constexpr std::string_view kRecordName = "SkillEntry";
  std::string name;
  static constexpr auto record_fields() { return std::tuple{field("name", &SkillEntry::name)}; }
};

class RecordingSink : public ReplySink {
 public:
  void deliver(Answer answer) override {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
    changed_.notify_all();
  }
  std::vector<Answer> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  // Waits (bounded) until `count` answers arrived.
  bool wait_for(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return answers_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Answer> answers_;
};

inline const Caller& main_caller() {
  static const Caller caller{"main", "main", "app://localhost/index.html"};
  return caller;
}

// Dispatches one call as the main window's page and gives its one answer
// (waiting, bounded, for an async command).
inline Answer dispatch_once(const CommandTable& table, AppHandle& app, std::string_view name,
                            std::string_view args_json, const Caller& caller = main_caller()) {
  auto sink = std::make_shared<RecordingSink>();
  table.dispatch_text(app, name, args_json, caller, Reply(sink));
  const bool answered = sink->wait_for(1);
  return answered ? sink->answers().at(0) : Answer{};
}

// The built-in catalogue with one area's commands bound, frozen and called
// from this thread as the main thread, over its own state registry.
class AreaTable {
 public:
  explicit AreaTable(const std::function<void(CommandTable&)>& register_commands)
      : table_(std::move(*parse_catalogue(builtin_catalogue_text()))) {
    register_commands(table_);
    table_.freeze();
    table_.set_main_thread(std::this_thread::get_id());
  }

  const std::vector<std::string>& errors() const { return table_.errors(); }
  StateRegistry& states() { return states_; }
  // "ok <json>" or "error <json>": the answer of one call.
  std::string call(std::string_view name, std::string_view args) {
    return call_as(main_caller(), name, args);
  }
  // The same from another web view.
  std::string call_as(const Caller& caller, std::string_view name, std::string_view args) {
    const Answer answer = dispatch_once(table_, app_, name, args, caller);
    return (answer.ok ? "ok " : "error ") + to_json(answer.value);
  }

 private:
  StateRegistry states_;
  HeadlessApp app_{states_};
  CommandTable table_;
};

}  // namespace zendrik::test
