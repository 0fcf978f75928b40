#include "web_research/state.h"

#include "web_research/page_cache.h"

#include <memory>
#include <thread>

namespace zendrik::web_research {

void sleep_thread(std::chrono::steady_clock::duration duration) {
  std::this_thread::sleep_for(duration);
}

void register_states(StateRegistry& states) {
  states.manage(std::make_shared<WebResearchState>());
  states.manage(std::make_shared<PageCache>());
}

}  // namespace zendrik::web_research
