// The process-wide state of web research: when each search engine may be
// asked next, which engine hosts asked to be left alone until when, the
// permits of the external browser reads, and the recent search results. Functions take the state,
// so tests make their own with a clock and a sleep they control.
#pragma once

#include "lib/guarded.h"
#include "lib/monotonic_clock.h"
#include "lib/state_registry.h"
#include "web_research/search_cache.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::web_research {

using SteadyInstant = std::chrono::steady_clock::time_point;
// Blocks the calling thread for the duration.
using Sleeper = std::function<void(std::chrono::steady_clock::duration)>;

void sleep_thread(std::chrono::steady_clock::duration duration);

class WebResearchState {
 public:
  static constexpr std::string_view kStateName = "WebResearchState";

  explicit WebResearchState(MonotonicClock clock = std::chrono::steady_clock::now,
                            Sleeper sleep = sleep_thread)
      : clock_(std::move(clock)), sleep_(std::move(sleep)) {}

  SteadyInstant now() const { return clock_(); }
  void sleep_for(std::chrono::steady_clock::duration duration) const { sleep_(duration); }

  // Pacing key -> the earliest instant the next request with that key may
  // start. Entries are overwritten by every request and never removed.
  Guarded<std::map<std::string, SteadyInstant>> pacing;
  // Engine host -> the instant until which it must not be asked. An instant
  // in the past no longer blocks, so entries are never removed. Taken only
  // after the pacing lock is released: the two are never held together, and
  // neither across a request or a sleep.
  Guarded<std::map<std::string, SteadyInstant>> backoff;
  // Whether `host` must not be asked now; nothing when the table is
  // unusable (a thread failed while holding it).
  std::optional<bool> backing_off(const std::string& host);
  // Leaves `host` alone for `wait` from now, replacing an earlier entry. An
  // unusable table stores nothing: the caller's refusal stands anyway.
  void back_off(const std::string& host, std::chrono::steady_clock::duration wait);
  // Recent search records, stored at now() and aged on the same clock.
  SearchCache search_cache;

  // Browser reads running now, and the signal that one ended.
  std::mutex worker_mutex;
  std::condition_variable worker_released;
  std::size_t workers_running = 0;

 private:
  MonotonicClock clock_;
  Sleeper sleep_;
};

void register_states(StateRegistry& states);

}  // namespace zendrik::web_research
