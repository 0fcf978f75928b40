// The short memory of finished searches: agents repeat a search within
// seconds, and a repeat answered here costs no engine request, no pacing
// slot and no new chance of an engine's bot wall. One queue (oldest first)
// for both transports, which use different key forms; only records with at
// least one result are stored.
#pragma once

#include "lib/guarded.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::web_research {

class SearchCache {
 public:
  static constexpr std::size_t kMaxEntries = 64;
  // An entry whose age in whole seconds reaches this is gone.
  static constexpr std::chrono::seconds kLifetime{120};

  struct Entry {
    std::string key;
    std::chrono::steady_clock::time_point stored;
    boost::json::object record;  // with "cached": true already set
  };

  // Drops the entries that are too old, then gives a copy of the record of
  // the first (oldest) entry with this key, with "cached": true. Nothing on
  // a miss, and nothing when the lock is poisoned.
  [[nodiscard]] std::optional<boost::json::object> lookup(
      std::string_view key, std::chrono::steady_clock::time_point now);

  // Appends a copy of the record, dropping the oldest entry when the queue
  // is full. A poisoned lock stores nothing.
  void store(std::string key, std::chrono::steady_clock::time_point now,
             const boost::json::object& record);

  // Held only inside lookup and store: never across a request, never
  // together with another table of the state.
  Guarded<std::deque<Entry>> entries;
};

}  // namespace zendrik::web_research
