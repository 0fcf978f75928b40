/*
 * Answers a search over HTTP, through result pages read by a browser, or by the first and then the
 * second. The request is checked once, and the browser value and a wanted image size then choose
 * the route. On the browser route a cached record is returned if there is one; otherwise the
 * engines are read one after another until one yields results that survive the filters or the
 * source checks. The clock, the waiting times of refusing hosts and the cache all live in the
 * shared state, so one search affects the next.
 */
#include "web_research/browser_search.h"

#include "agent_kernel/gate.h"
#include "platform/text.h"
#include "web_research/filtered_results.h"
#include "web_research/search_url.h"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

namespace zendrik::web_research {
namespace {

namespace json = boost::json;
using web_content::SearchQuery;

constexpr std::array<std::string_view, 8> kBrowserValues = {
    "auto", "http", "edge", "brave", "chrome", "safari", "firefox", "chromium"};

// What the checks settle before any transport runs.
struct Request {
  SearchQuery parsed;
  std::string language;  // "en" or "ru"
  std::string_view language_source;
};

[[nodiscard]] std::expected<Request, std::string> checked_request(
    std::string_view query, std::optional<std::string_view> language,
    std::optional<std::string_view> browser) {
  if (auto valid = validate_browser(browser); !valid) return std::unexpected(valid.error());
  auto parsed = SearchQuery::parse(query);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (platform::trim(query).empty() || platform::cut_chars(query, kMaxQueryChars).truncated) {
    return std::unexpected(std::string(search_text::kBadQuery));
  }
  // The language is resolved from the text the parser produced, not from the raw query, so parsing
  // has to come first. That text must be read before the parsed query is moved into the Request.
  auto resolved = resolve_language(language, parsed->text);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return Request{std::move(*parsed), std::move(resolved->language), resolved->source};
}

// One engine as the browser reads it: its result page and its language
// parameter.
struct BrowserEngine {
  std::string_view name;
  std::string base;
  SearchParams params;
};

// The order of this list is the order in which the engines are tried.
std::vector<BrowserEngine> browser_engines(const EngineOrigins& origins, bool russian) {
  return {
      {"duckduckgo", origins.duckduckgo_html + "/html/", {{"kl", russian ? "ru-ru" : "wt-wt"}}},
      {"google", origins.google + "/search", {{"hl", russian ? "ru" : "en"}}},
      {"bing", origins.bing + "/search", {{"mkt", russian ? "ru-RU" : "en-US"}}},
  };
}

bool bool_field(const json::object& answer, std::string_view name) {
  const auto* value = answer.if_contains(name);
  return value && value->is_bool() && value->get_bool();
}

// A number may be held as signed or unsigned, so both are read. A missing, negative or fractional
// status does not count as a refusal.
bool refusing_status(const json::object& answer) {
  const auto* status = answer.if_contains("status");
  if (!status) return false;
  std::uint64_t code = 0;
  if (status->is_uint64()) {
    code = status->get_uint64();
  } else if (status->is_int64() && status->get_int64() >= 0) {
    code = static_cast<std::uint64_t>(status->get_int64());
  } else {
    return false;
  }
  return code == 429 || code == 503;
}

// What the browser phase found: the attempt records, and on success the
// engine, the worker's browser value, the results and the sources read.
struct BrowserPhase {
  json::array tried;
  std::optional<std::string> worker_error;
  std::string_view engine;
  json::value browser;
  json::array results;
  std::size_t sources_checked = 0;
};

// Fails only when a URL cannot be built or the back-off table cannot be read. A reader's error
// goes into worker_error instead, so that the caller can still fall back on an HTTP record.
[[nodiscard]] std::expected<BrowserPhase, std::string> browser_phase(
    WebResearchState& state, std::string_view query, const Request& request, std::size_t limit,
    std::optional<std::string_view> browser, const PageReader& reader, const EngineOrigins& origins,
    const verification::Reader& sources) {
  const SearchQuery& parsed = request.parsed;
  const bool demand = verification::needs_sources(parsed);
  BrowserPhase phase;
  const auto start = state.now();
  for (const auto& engine : browser_engines(origins, request.language == "ru")) {
    // The time is looked at only between engines, so a page read under way is not cut short. If
    // the first engine takes 20 seconds its results still count, but a second is not asked.
    if (state.now() - start > kBrowserPhaseBudget) break;
    auto url = search_url(engine.base, query, engine.params);
    if (!url) return std::unexpected(std::move(url.error()));
    const std::string host(url->host());

    const auto backing_off = state.backing_off(host);
    if (!backing_off) return std::unexpected(std::string(search_text::kUnavailable));
    // A host still being left alone is passed over without an attempt record.
    if (*backing_off) continue;

    auto answer = reader(url->buffer(), browser);
    // A failed read ends the whole phase, not just this engine's turn; the attempts recorded so
    // far are kept.
    if (!answer) {
      phase.worker_error = std::move(answer.error());
      break;
    }
    // An answer that is not an object is treated as an empty one: not blocked, no results, and
    // recorded as a failed attempt.
    static const json::object kNoAnswer;
    const json::object& fields = answer->is_object() ? answer->get_object() : kNoAnswer;
    const bool blocked = bool_field(fields, "blocked");
    // This only affects later searches. Results that came with the same answer are still used
    // below.
    if (blocked || refusing_status(fields)) state.back_off(host, kBrowserBackoff);
    json::array raw;
    if (const auto* results = fields.if_contains("results");
        bool_field(fields, "readable") && results && results->is_array()) {
      raw = results->get_array();
    }
    json::object record;
    // The count and "ok" describe the page before filtering. Ten results of which none is relevant
    // are recorded as ok with count 10, and the next engine is tried all the same.
    record["blocked"] = blocked;
    record["count"] = raw.size();
    record["engine"] = engine.name;
    record["ok"] = !raw.empty();
    record["transport"] = "browser";
    phase.tried.push_back(std::move(record));

    json::array relevant = parsed.relevant_results(raw);
    json::array kept;
    std::size_t checked = 0;
    // When the query needs its sources read, verification takes the place of the plain filter, and
    // the limit applies to either.
    if (demand) {
      auto verified = verification::verify(parsed, values_of(std::move(relevant)), limit, sources);
      kept = array_of(std::move(verified.results));
      checked = verified.tried;
    } else {
      kept = filtered_results(parsed, relevant, limit);
    }
    if (!kept.empty()) {
      phase.engine = engine.name;
      const auto* used = fields.if_contains("browser");
      phase.browser = used ? *used : json::value(nullptr);
      phase.results = std::move(kept);
      // Only the sources read for the successful engine are reported; those read for engines that
      // kept nothing are not added.
      phase.sources_checked = checked;
      break;
    }
  }
  return phase;
}

}  // namespace

[[nodiscard]] std::expected<void, std::string> validate_browser(
    std::optional<std::string_view> browser) {
  if (!browser || std::ranges::find(kBrowserValues, *browser) != kBrowserValues.end()) return {};
  return std::unexpected(std::string(search_text::kUnknownBrowser));
}

[[nodiscard]] std::expected<json::object, std::string> browser_search_with_reader(
    WebResearchState& state, std::string_view query, std::uint64_t limit,
    std::optional<std::string_view> language, std::optional<std::string_view> browser,
    const PageReader& reader, const HttpSearch& http_search, const BrowserSearchSetup& setup) {
  auto request = checked_request(query, language, browser);
  if (!request) return std::unexpected(std::move(request.error()));

  // The default search refers to the state and the setup by reference, so it must not be kept
  // beyond this call.
  const HttpSearch over_http =
      http_search
          ? http_search
          : HttpSearch([&](std::string_view text, std::uint64_t wanted,
                           std::optional<std::string_view> lang) {
              return search_language(state, text, wanted, lang, setup.guard, setup.settings);
            });

  // Picture searches exist only over HTTP; there the HTTP key alone applies.
  if (browser == "http" || request->parsed.image_size) return over_http(query, limit, language);

  const std::size_t wanted = effective_limit(limit);
  // The query stands last because it is free text and may contain colons, while the parts before
  // it come from fixed words and a number. An absent browser and "auto" share one key, such as
  // "browser:auto:en:8:cats".
  std::string key = fmt::format("browser:{}:{}:{}:{}", browser.value_or("auto"), request->language,
                                wanted, query);
  if (auto cached = state.search_cache.lookup(key, state.now())) return std::move(*cached);

  const bool automatic = !browser || browser == "auto";
  std::optional<json::object> fallback;
  if (automatic) {
    auto found = over_http(query, wanted, language);
    // An HTTP error is returned as it is, without trying a browser. Only a successful record with
    // no results leads on to the browser phase, and it is kept as the fallback.
    if (!found) return found;
    (*found)["transport"] = "http";
    if (const auto* results = found->if_contains("results");
        results && results->is_array() && !results->get_array().empty()) {
      return found;
    }
    fallback = std::move(*found);
  }

  // Read only past the cache: a repeat answered there reads no setting.
  const SearchSettings settings =
      setup.settings ? *setup.settings : SearchSettings{engine_origins(), std::nullopt};
  const verification::Reader sources =
      setup.sources ? setup.sources : verification::Reader([&](const std::string& url) {
        return verification::read(url, setup.guard);
      });
  auto phase =
      browser_phase(state, query, *request, wanted, browser, reader, settings.origins, sources);
  if (!phase) return std::unexpected(std::move(phase.error()));

  if (!phase->results.empty()) {
    json::object record;
    const auto date_range =
        request->parsed.date_range(settings.today.value_or(web_content::Date::today()));
    record["browser"] = std::move(phase->browser);
    if (date_range) record["dateRange"] = *date_range;
    record["engine"] = phase->engine;
    record["enginesTried"] = std::move(phase->tried);
    record["filters"] = request->parsed.filters();
    record["languageSource"] = request->language_source;
    record["query"] = query;
    record["queryLanguage"] = request->language;
    record["results"] = std::move(phase->results);
    record["sourcesChecked"] = phase->sources_checked;
    record["status"] = "complete";
    record["transport"] = "browser";
    // Of the records built here only this one is stored. A search that found nothing is run afresh
    // when repeated.
    state.search_cache.store(std::move(key), state.now(), record);
    return record;
  }

  if (fallback) {
    // The worker's error, if any, gives way to the HTTP record.
    json::array tried;
    if (const auto* earlier = fallback->if_contains("enginesTried");
        earlier && earlier->is_array()) {
      tried = earlier->get_array();
    }
    // The HTTP attempts come first and the browser's follow, in the order they were made: three
    // and two give a list of five. The rest of the HTTP record, its status included, stays
    // unchanged.
    for (auto& attempt : phase->tried) tried.push_back(std::move(attempt));
    (*fallback)["enginesTried"] = std::move(tried);
    return std::move(*fallback);
  }
  // Only a search with a named browser gets this far, as the automatic route has returned its
  // fallback by now.
  if (phase->worker_error) return std::unexpected(std::move(*phase->worker_error));

  // This is also the answer when each engine was skipped because its host is being left alone;
  // enginesTried is then empty.
  json::object record;
  record["enginesTried"] = std::move(phase->tried);
  record["filters"] = request->parsed.filters();
  record["languageSource"] = request->language_source;
  record["query"] = query;
  record["queryLanguage"] = request->language;
  record["results"] = json::array();
  record["status"] = "partial";
  record["transport"] = "browser";
  record["warnings"] = json::array{json::string(search_text::kBrowserFoundNothing)};
  return record;
}

[[nodiscard]] std::expected<json::object, std::string> web_search_native(
    WebResearchState& state, AppHandle* app, std::string_view query,
    std::optional<std::uint64_t> limit, std::optional<std::string_view> language,
    std::optional<std::string_view> browser, const external_browser::WorkerSetup& worker) {
  const PageReader reader = [&](std::string_view url, std::optional<std::string_view> name) {
    return external_browser::read(state, app, url, name, worker);
  };
  return browser_search_with_reader(state, query, limit.value_or(kDefaultSearchLimit), language,
                                    browser, reader);
}

[[nodiscard]] std::expected<json::object, std::string> web_search(
    AppHandle& app, const Caller& caller, std::string_view query,
    std::optional<std::uint64_t> limit, std::optional<std::string_view> language,
    std::optional<std::string_view> browser) {
  // The caller is checked before the state is even looked up, so a refused caller causes no
  // search.
  if (auto admitted = agent_kernel::authorize(caller); !admitted)
    return std::unexpected(std::move(admitted.error()));
  const auto state = app.states().get<WebResearchState>();
  if (!state) return std::unexpected(std::string(search_text::kUnavailable));
  return web_search_native(*state, &app, query, limit, language, browser);
}

}  // namespace zendrik::web_research
