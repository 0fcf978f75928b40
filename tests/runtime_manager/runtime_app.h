// The runtime manager's commands in a command table of their own, driven as
// the shell drives them, with a fake dialog that records what it was asked.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lib/command_table.h"
#include "lib/dialogs.h"
#include "lib/dispatch_fixture.h"
#include "lib/startup.h"
#include "lib/state_registry.h"
#include "runtime_manager/commands.h"

namespace zendrik::test {

class FakeDialogs final : public CancellingDialogs {
 public:
  struct Shown {
    std::string title;
    std::filesystem::path start_folder;
  };
  std::optional<std::filesystem::path> answer;  // nothing: the user cancels
  std::vector<Shown> shown;

  std::optional<std::filesystem::path> choose_folder(
      std::string_view title, const std::filesystem::path& start_folder) override {
    shown.push_back({std::string(title), start_folder});
    return answer;
  }

  struct Saved {
    std::string suggested_name;
    std::string filter_name;
    std::string extension;
  };
  std::vector<Saved> saves;
  // Runs while the save dialog is "open" (a test holds it there).
  std::function<void()> while_saving;
  std::optional<std::filesystem::path> save_file(std::string_view suggested_name,
                                                 std::string_view filter_name,
                                                 std::string_view extension) override {
    saves.push_back(
        {std::string(suggested_name), std::string(filter_name), std::string(extension)});
    if (while_saving) while_saving();
    return answer;
  }
};

class RuntimeApp final : public AppHandle, private EventSink {
 public:
  RuntimeApp() {
    runtime_manager::register_states(states_);
    states_.freeze();
    auto table = build_command_table(builtin_catalogue_text(), runtime_manager::register_commands);
    if (!table) ADD_FAILURE() << table.error();
    table_ = std::move(*table);
    table_->set_main_thread(std::this_thread::get_id());
  }

  StateRegistry& states() override { return states_; }
  EventSink& events() override { return *this; }
  void request_exit(int) override {}
  Dialogs& dialogs() override { return dialogs_; }

  FakeDialogs& fake_dialogs() { return dialogs_; }
  runtime_manager::RuntimeState& runtime_state() {
    return *states_.get<runtime_manager::RuntimeState>();
  }
  Answer call(std::string_view name, std::string_view args_json) {
    return dispatch_once(*table_, *this, name, args_json);
  }
  // The payloads of the events emitted so far under `name`.
  std::vector<boost::json::value> emitted(std::string_view name) {
    std::lock_guard lock(events_mutex_);
    std::vector<boost::json::value> out;
    for (const auto& [event, payload] : events_) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }

 private:
  void emit(std::string_view name, const boost::json::value& payload) override {
    std::lock_guard lock(events_mutex_);
    events_.emplace_back(std::string(name), payload);
  }

  std::mutex events_mutex_;
  std::vector<std::pair<std::string, boost::json::value>> events_;

  StateRegistry states_;
  FakeDialogs dialogs_;
  std::unique_ptr<CommandTable> table_;
};

}  // namespace zendrik::test
