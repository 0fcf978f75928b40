#include "web_research/search_cache.h"

#include <algorithm>
#include <utility>

namespace zendrik::web_research {

std::optional<boost::json::object> SearchCache::lookup(std::string_view key,
                                                       std::chrono::steady_clock::time_point now) {
  // An age of 120 whole seconds or more is the same as 120 s or more.
  const auto expired = now - kLifetime;
  auto found = entries.with([&](std::deque<Entry>& queue) -> std::optional<boost::json::object> {
    std::erase_if(queue, [&](const Entry& entry) { return entry.stored <= expired; });
    const auto hit =
        std::ranges::find_if(queue, [&](const Entry& entry) { return entry.key == key; });
    if (hit == queue.end()) return std::nullopt;
    return hit->record;
  });
  if (!found) return std::nullopt;
  return std::move(*found);
}

void SearchCache::store(std::string key, std::chrono::steady_clock::time_point now,
                        const boost::json::object& record) {
  // The copy is made before the lock is taken, and marked once here: every
  // answer from the cache carries the mark, so a lookup only copies.
  Entry entry{std::move(key), now, record};
  entry.record["cached"] = true;
  (void)entries.with([&](std::deque<Entry>& queue) {
    while (queue.size() >= kMaxEntries) queue.pop_front();
    queue.push_back(std::move(entry));
  });
}

}  // namespace zendrik::web_research
