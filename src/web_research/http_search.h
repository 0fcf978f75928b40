// The web search over HTTP engines: DuckDuckGo's html page, its lite page
// when that found nothing, Bing when fewer results than wanted remain, source
// verification when the operators ask for dates or file types; or Bing
// Images alone for a query with a picture size. Engine failures never fail
// the search: they show in "enginesTried" and "warnings".
#pragma once

#include "public_http/public_http.h"
#include "web_research/engine_origins.h"
#include "web_research/engine_steps.h"
#include "web_research/state.h"
#include "web_research/verification.h"

#include <boost/json/object.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::web_research {

inline constexpr std::size_t kMaxSearchResults = 15;
inline constexpr std::size_t kMaxQueryChars = 4096;

struct SearchSettings {
  EngineOrigins origins;
  // The day date ranges end on when the query gives no upper bound; the
  // system's today when absent.
  std::optional<web_content::Date> today;
};

// The search result object (keys in byte order), or an error text: an empty
// or over-long query, an operator error, a language other than "en", "ru"
// and "auto", a request URL that cannot be built, or a failed image search.
// `fetch` gives engine pages; `reader` goes unchanged to verification.
[[nodiscard]] std::expected<boost::json::object, std::string> search_language_with_reader(
    std::string_view query, std::uint64_t limit, std::optional<std::string_view> language,
    const PageFetcher& fetch, const verification::Reader& reader,
    const SearchSettings& settings = {});

// The same over the network: engine pages through `search_html` with the
// state's pacing and back-off, sources through `verification::read`, both
// under `guard`; the engines' origins from their settings unless given.
// Every call asks the engines.
[[nodiscard]] std::expected<boost::json::object, std::string> search_over_http(
    WebResearchState& state, std::string_view query, std::uint64_t limit,
    std::optional<std::string_view> language, const public_http::Guard& guard = {},
    const std::optional<SearchSettings>& settings = std::nullopt);

inline constexpr std::string_view kBadLanguageText = "language должен быть en, ru или auto";

// The two-letter language of a search and where it came from: "en" or "ru"
// as the caller gave it ("model"); for none or "auto", the language of the
// query's words ("query"); any other value answers kBadLanguageText.
struct ResolvedLanguage {
  std::string language;
  std::string_view source;
};
[[nodiscard]] std::expected<ResolvedLanguage, std::string> resolve_language(
    std::optional<std::string_view> language, std::string_view text);

// 0 asks for 1 result, more than kMaxSearchResults for kMaxSearchResults.
inline std::size_t effective_limit(std::uint64_t limit) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, kMaxSearchResults));
}

// The cache key of an HTTP search: "{effective limit}:{language as passed,
// or auto}:{query as passed}". The language is checked before a record is
// stored, and the limit is digits, so the first two colons delimit.
std::string http_search_key(std::string_view query, std::uint64_t limit,
                            std::optional<std::string_view> language);

// `search_over_http` behind the state's search cache: a record stored under
// the same key less than 120 s ago answers again, with "cached": true; a
// fresh record with at least one result is stored.
[[nodiscard]] std::expected<boost::json::object, std::string> search_language(
    WebResearchState& state, std::string_view query, std::uint64_t limit,
    std::optional<std::string_view> language, const public_http::Guard& guard = {},
    const std::optional<SearchSettings>& settings = std::nullopt);

}  // namespace zendrik::web_research
