// An application handle without a window: used by start-up before the shell
// exists and by the headless invoke tool. Events go to a callback.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "lib/app_context.h"
#include "lib/state_registry.h"

namespace zendrik {

class HeadlessApp final : public AppHandle, private EventSink {
 public:
  using EventCallback = std::function<void(std::string_view event, const boost::json::value&)>;

  explicit HeadlessApp(StateRegistry& states, EventCallback on_event = {})
      : states_(states), on_event_(std::move(on_event)) {}

  StateRegistry& states() override { return states_; }
  EventSink& events() override { return *this; }
  void request_exit(int code) override { exit_code_.store(code); }

  // The code of the last exit request, or -1 when none was made.
  int exit_requested() const { return exit_code_.load(); }

 private:
  void emit(std::string_view event, const boost::json::value& payload) override {
    if (on_event_) on_event_(event, payload);
  }

  StateRegistry& states_;
  EventCallback on_event_;
  std::atomic<int> exit_code_{-1};
};

}  // namespace zendrik
