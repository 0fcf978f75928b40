// The entry of every web search an agent asks for. It checks the request,
// then picks the transport by the browser value: "http" asks the HTTP
// engines only; none or "auto" asks them first and reads the engines'
// result pages through the browser worker only when they found nothing; a
// browser's name reads through the worker with that browser only. Records
// of searches with results are kept a short while in the state's search
// cache, so a repeat drives neither the engines nor a browser again.
#pragma once

#include "lib/app_context.h"
#include "public_http/public_http.h"
#include "web_research/browser_worker.h"
#include "web_research/http_search.h"
#include "web_research/state.h"
#include "web_research/verification.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::web_research {

namespace search_text {
inline constexpr std::string_view kUnknownBrowser = "Неизвестный браузер поиска.";
inline constexpr std::string_view kBadQuery = "Неверный поисковый запрос.";
inline constexpr std::string_view kUnavailable = "search unavailable";
inline constexpr std::string_view kBrowserFoundNothing =
    "Браузер не вернул подтверждённые результаты. Проверки доступа не обходятся; это не "
    "доказывает отсутствие источников.";
}  // namespace search_text

// The limit a search gets when the caller gives none.
inline constexpr std::uint64_t kDefaultSearchLimit = 8;
// No engine's page is asked for once the browser phase has run this long.
inline constexpr std::chrono::seconds kBrowserPhaseBudget{15};
// How long a host that showed the browser a bot wall, 429 or 503 is left alone.
inline constexpr std::chrono::seconds kBrowserBackoff{120};

// Succeeds for no value and for "auto", "http", "edge", "brave", "chrome",
// "safari", "firefox" and "chromium", written exactly so; anything else
// answers kUnknownBrowser.
[[nodiscard]] std::expected<void, std::string> validate_browser(
    std::optional<std::string_view> browser);

// Reads one result page through a browser: the URL and the browser value as
// the caller gave it, to the worker's answer object or an error text.
using PageReader = std::function<std::expected<boost::json::value, std::string>(
    std::string_view url, std::optional<std::string_view> browser)>;

// The HTTP search: query, limit and language as passed on, to a search
// record or an error text.
using HttpSearch = std::function<std::expected<boost::json::object, std::string>(
    std::string_view query, std::uint64_t limit, std::optional<std::string_view> language)>;

// What a search reaches besides the page reader and the HTTP search. Empty
// members take the program's own: the engines' origins from their settings,
// sources read through `verification::read` under `guard`, today's date from
// the system clock; `guard` also serves the default HTTP search.
struct BrowserSearchSetup {
  public_http::Guard guard;
  std::optional<SearchSettings> settings;
  verification::Reader sources;
};

// One search: the record (keys written in byte order by to_sorted_json), or
// an error text. Checks, in order: the browser name, the operators, the
// query's length (blank, or more than kMaxQueryChars characters), the
// language. An empty `http_search` is `search_language` on the state with
// the setup's guard and settings. Blocks the calling thread for every engine
// request and page read; no lock is held across them.
[[nodiscard]] std::expected<boost::json::object, std::string> browser_search_with_reader(
    WebResearchState& state, std::string_view query, std::uint64_t limit,
    std::optional<std::string_view> language, std::optional<std::string_view> browser,
    const PageReader& reader, const HttpSearch& http_search = {},
    const BrowserSearchSetup& setup = {});

// The search tool itself: the limit 8 when none is given, pages read through
// `external_browser::read` with `app`. The state is passed, so callers that
// hold no application handle share the process's cache and tables.
[[nodiscard]] std::expected<boost::json::object, std::string> web_search_native(
    WebResearchState& state, AppHandle* app, std::string_view query,
    std::optional<std::uint64_t> limit, std::optional<std::string_view> language,
    std::optional<std::string_view> browser, const external_browser::WorkerSetup& worker = {});

// The interface's search: only the main window's own interface may search
// (the kernel gate's text otherwise, and nothing is asked), then the tool
// with the application's state.
[[nodiscard]] std::expected<boost::json::object, std::string> web_search(
    AppHandle& app, const Caller& caller, std::string_view query,
    std::optional<std::uint64_t> limit, std::optional<std::string_view> language,
    std::optional<std::string_view> browser);

}  // namespace zendrik::web_research
