/*
 * Binds the three web tools to the command table through thin handlers that share one answer type,
 * a JSON value or an error text. The fetch and search handlers pass their arguments on and widen
 * the tool's object to a value; the browser list needs the shared research state first, so its
 * handler looks that up and answers for its absence itself. The handlers keep nothing between
 * calls.
 */
#include "web_research/commands.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "agent_kernel/gate.h"
#include "web_research/browser_search.h"
#include "web_research/browser_worker.h"
#include "web_research/state.h"
#include "web_research/web_fetch.h"

namespace zendrik::web_research {

namespace json = boost::json;

namespace {

using JsonAnswer = std::expected<json::value, std::string>;

// Needed because web_fetch and web_search answer a JSON object while the handlers answer a JSON
// value. The error text passes through unchanged.
[[nodiscard]] JsonAnswer as_value(std::expected<json::object, std::string> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return json::value(std::move(*answer));
}

[[nodiscard]] JsonAnswer browsers(AppHandle& app, const Caller& caller) {
  const auto state = app.states().get<WebResearchState>();
  if (!state) {
    // Still the gate's text for a refused caller, as when the state is there.
    if (auto admitted = agent_kernel::authorize(caller); !admitted)
      return std::unexpected(std::move(admitted.error()));
    // Reached only by an admitted caller, so a refused one can't learn from the text that the
    // state is absent.
    return std::unexpected(std::string(external_browser::text::kNoRuntime));
  }
  return external_browser::web_browsers(*state, caller);
}

[[nodiscard]] JsonAnswer fetch(AppHandle& app, const Caller& caller, std::string url,
                               std::optional<std::uint64_t> max_chars,
                               std::optional<std::uint64_t> offset,
                               std::optional<std::string> fingerprint,
                               std::optional<std::string> browser) {
  // The braces fill FetchRequest by position, so the order here must follow the order of its
  // fields.
  return as_value(web_fetch(
      app, caller,
      FetchRequest{std::move(url), max_chars, offset, std::move(fingerprint), std::move(browser)}));
}

[[nodiscard]] JsonAnswer search(AppHandle& app, const Caller& caller, const std::string& query,
                                std::optional<std::uint64_t> limit,
                                const std::optional<std::string>& language,
                                const std::optional<std::string>& browser) {
  return as_value(web_search(app, caller, query, limit, language, browser));
}

}  // namespace

void register_commands(CommandTable& table) {
  table.async("web_browsers", &browsers);
  table.async("web_fetch", &fetch);
  table.async("web_search", &search);
}

}  // namespace zendrik::web_research
