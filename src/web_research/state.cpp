/*
 * Keeps the per-host back-off table on the state's own clock, and registers the web research state
 * and the page cache as shared objects.
 */
#include "web_research/state.h"

#include "web_research/page_cache.h"

#include <memory>
#include <thread>

namespace zendrik::web_research {

void sleep_thread(std::chrono::steady_clock::duration duration) {
  std::this_thread::sleep_for(duration);
}

std::optional<bool> WebResearchState::backing_off(const std::string& host) {
  const auto answer = backoff.with([&](auto& table) {
    const auto found = table.find(host);
    // An unknown host is free, and a host is free again at the stored instant itself, since only a
    // later one blocks.
    return found != table.end() && found->second > now();
  });
  if (!answer) return std::nullopt;
  return *answer;
}

void WebResearchState::back_off(const std::string& host, std::chrono::steady_clock::duration wait) {
  (void)backoff.with([&](auto& table) { table[host] = now() + wait; });
}

void register_states(StateRegistry& states) {
  states.manage(std::make_shared<WebResearchState>());
  states.manage(std::make_shared<PageCache>());
}

}  // namespace zendrik::web_research
