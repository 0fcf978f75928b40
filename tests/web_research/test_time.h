// A clock for the web research state that only moves when a test advances
// it or the code under test sleeps.
#pragma once

#include "web_research/state.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace zendrik::test {

struct TestTime {
  std::mutex mutex;
  web_research::SteadyInstant now{std::chrono::hours(1000)};
  std::vector<std::chrono::steady_clock::duration> sleeps;

  web_research::WebResearchState make_state() {
    return web_research::WebResearchState(
        [this] {
          std::lock_guard lock(mutex);
          return now;
        },
        [this](std::chrono::steady_clock::duration wait) {
          std::lock_guard lock(mutex);
          sleeps.push_back(wait);
          now += wait;
        });
  }
  void advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex);
    now += by;
  }
};

}  // namespace zendrik::test
