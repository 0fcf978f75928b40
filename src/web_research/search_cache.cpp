#include "web_research/search_cache.h"

#include <algorithm>
#include <utility>

namespace zendrik::web_research {

std::optional<boost::json::object> SearchCache::lookup(std::string_view key,
                                                       std::chrono::steady_clock::time_point now) {
  auto found = entries.with([&](std::deque<Entry>& queue) -> std::optional<boost::json::object> {
    std::erase_if(queue, [&](const Entry& entry) {
      return std::chrono::duration_cast<std::chrono::seconds>(now - entry.stored) >= kLifetime;
    });
    const auto hit =
        std::ranges::find_if(queue, [&](const Entry& entry) { return entry.key == key; });
    if (hit == queue.end()) return std::nullopt;
    return hit->record;
  });
  if (!found || !*found) return std::nullopt;
  boost::json::object record = std::move(**found);
  record["cached"] = true;
  return record;
}

void SearchCache::store(std::string key, std::chrono::steady_clock::time_point now,
                        const boost::json::object& record) {
  // The copy is made before the lock is taken.
  Entry entry{std::move(key), now, record};
  (void)entries.with([&](std::deque<Entry>& queue) {
    while (queue.size() >= kMaxEntries) queue.pop_front();
    queue.push_back(std::move(entry));
  });
}

}  // namespace zendrik::web_research
