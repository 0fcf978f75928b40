/*
 * Answers a search query with a JSON record built from engine result pages. search_language tries
 * the cache first; on a miss, search_over_http supplies the page fetcher and the source reader,
 * and search_language_with_reader prepares the query and chooses between image and web search. A
 * web search asks DuckDuckGo's HTML page, then its lite page if that gave nothing, then Bing while
 * results are too few. Where the filters cannot be judged from the engine's data, the candidates
 * go to verification, which reads the sources.
 */
#include "web_research/http_search.h"

#include "platform/text.h"
#include "web_research/filtered_results.h"
#include "web_research/search_html.h"
#include "web_research/search_url.h"

#include <fmt/format.h>

#include <algorithm>

namespace zendrik::web_research {
namespace {

using web_content::SearchQuery;

constexpr std::string_view kImageSizeWarning =
    "Размер взят из метаданных поисковика; исходные файлы не загружены и не декодированы.";
constexpr std::string_view kEnginesDownWarning =
    "Поисковые интерфейсы временно недоступны: {}. Можно читать известные первоисточники "
    "напрямую.";
constexpr std::string_view kFallbackMismatchWarning =
    "Выдача резервного поисковика не соответствует запросу и исключена.";
constexpr std::string_view kNoUsablePageWarning =
    "Поиск временно не вернул пригодную выдачу; это не доказывает отсутствие источников.";
constexpr std::string_view kUnconfirmedWarning =
    "Не удалось подтвердить подходящие источники; это не доказывает их отсутствие. Заданные "
    "фильтры сохранены.";
constexpr std::string_view kDatesWarning =
    "Даты проверены по метаданным источников (matchedDate/dateSource); источники без "
    "подтверждаемой даты исключены. Поиск не заменяет чтение текста через web_fetch.";

// What every search settles before asking an engine.
struct Prepared {
  std::string query;  // trimmed
  SearchQuery parsed;
  std::size_t limit = 1;
  std::string language;  // "en" or "ru"
  // "model" when the caller named the language, "query" when it was derived from the text.
  std::string_view language_source;
  bool demand = false;  // the operators can only be judged by reading sources
};

// Tells a failed engine (count 0, ok false) from one that answered with nothing (count 0, ok
// true). It reads the outcome, so it must run before the results are moved out.
boost::json::object attempt(std::string_view engine, const auto& outcome) {
  boost::json::object record;
  record["count"] = outcome ? outcome->size() : 0;
  record["engine"] = engine;
  record["ok"] = outcome.has_value();
  return record;
}

boost::json::array text_array(const std::vector<std::string>& texts) {
  boost::json::array array;
  for (const auto& text : texts) array.emplace_back(text);
  return array;
}

// Rejects bad input before any engine is asked. The length limit is applied to the query as given,
// surrounding blanks included. Parsing has to come before the language step, which judges
// parsed.text, the same text the engines are sent.
[[nodiscard]] std::expected<Prepared, std::string> prepare(
    std::string_view query, std::uint64_t limit, std::optional<std::string_view> language) {
  if (platform::trim(query).empty()) return std::unexpected("пустой поисковый запрос");
  if (platform::cut_chars(query, kMaxQueryChars).truncated) {
    return std::unexpected("слишком длинный поисковый запрос");
  }
  Prepared prepared;
  prepared.query = std::string(platform::trim(query));
  auto parsed = SearchQuery::parse(prepared.query);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  prepared.parsed = std::move(*parsed);
  prepared.limit = effective_limit(limit);
  auto resolved = resolve_language(language, prepared.parsed.text);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  prepared.language = std::move(resolved->language);
  prepared.language_source = resolved->source;
  prepared.demand = verification::needs_sources(prepared.parsed);
  return prepared;
}

// Requires parsed.image_size to be set, which search_language_with_reader checks before calling.
// There is no second engine here, so a failed Bing request fails the whole search.
[[nodiscard]] std::expected<boost::json::object, std::string> image_search(
    const Prepared& search, const PageFetcher& fetch, const verification::Reader& reader,
    const SearchSettings& settings) {
  const auto size = *search.parsed.image_size;
  auto found = bing_image_search(fetch, settings.origins.bing, search.parsed.text, size.width,
                                 size.height, search.language == "ru");
  if (!found) return std::unexpected(std::move(found.error()));
  boost::json::array results = search.parsed.sized_image_results(*found, search.limit);

  boost::json::object result;
  result["engine"] = "bing-images";
  result["filters"] = search.parsed.filters();
  result["imageSize"] = fmt::format("{}x{}", size.width, size.height);
  result["kind"] = "images";
  result["query"] = search.query;
  result["queryLanguage"] = search.language;
  if (search.demand) {
    auto verified =
        verification::verify(search.parsed, values_of(std::move(results)), search.limit, reader);
    results = array_of(std::move(verified.results));
    // Copied rather than moved, because the status below still looks at the list. Only this branch
    // writes "status" and "sourcesChecked".
    result["results"] = results;
    result["sourcesChecked"] = verified.tried;
    result["status"] = results.empty() ? "partial" : "complete";
  } else {
    result["results"] = std::move(results);
  }
  result["warnings"] = boost::json::array{kImageSizeWarning};
  return result;
}

// Engine failures do not fail this search: they are recorded in enginesTried and may add a
// warning. Only a request URL that cannot be built returns an error.
[[nodiscard]] std::expected<boost::json::object, std::string> web_search(
    const Prepared& search, const PageFetcher& fetch, const verification::Reader& reader,
    const SearchSettings& settings) {
  const SearchQuery& query = search.parsed;
  const bool russian = search.language == "ru";
  const auto date_range = query.date_range(settings.today.value_or(web_content::Date::today()));
  SearchParams params{{"kl", russian ? "ru-ru" : "wt-wt"}};
  if (date_range) params.emplace_back("df", *date_range);

  boost::json::array tried;
  // Also serves as state: later steps test whether it is empty, so adding a warning earlier can
  // change the final status.
  std::vector<std::string> warnings;
  std::string engine = "duckduckgo";

  auto html_request =
      search_url(fmt::format("{}/html/", settings.origins.duckduckgo_html), query.text, params);
  if (!html_request) return std::unexpected(std::move(html_request.error()));
  auto html = duckduckgo_results(fetch, *html_request);
  tried.push_back(attempt("duckduckgo", html));
  const bool html_failed = !html;
  boost::json::array raw = html ? std::move(*html) : boost::json::array();

  // Reached both when the HTML page failed and when it listed nothing. If the lite page gives
  // nothing either, raw stays empty and the engine name stays "duckduckgo".
  if (raw.empty()) {
    auto lite_request =
        search_url(fmt::format("{}/lite/", settings.origins.duckduckgo_lite), query.text, params);
    if (!lite_request) return std::unexpected(std::move(lite_request.error()));
    auto lite = duckduckgo_results(fetch, *lite_request);
    tried.push_back(attempt("duckduckgo-lite", lite));
    if (lite && !lite->empty()) {
      raw = std::move(*lite);
      engine = "duckduckgo-lite";
    }
  }

  // The list before filtering, kept for verification, which may have to look again at items that
  // the filters dropped.
  const boost::json::array candidates = raw;
  boost::json::array selection =
      search.demand ? boost::json::array() : filtered_results(query, raw, search.limit);

  // With source checks in demand the selection starts empty, so Bing is asked as well to widen the
  // pool. Otherwise it only fills up: with a limit of 5 and 3 admitted items, up to 5 from Bing
  // are appended, and the 8 are cut back to 5 at the end.
  if (selection.size() < search.limit) {
    auto bing = bing_web_results(fetch, settings.origins.bing, query.text, russian);
    tried.push_back(attempt("bing", bing));
    if (!bing) {
      // A Bing failure is worth a warning only when DuckDuckGo gave nothing; otherwise
      // enginesTried alone shows it.
      if (raw.empty())
        warnings.push_back(fmt::format(fmt::runtime(kEnginesDownWarning), bing.error()));
    } else {
      boost::json::array kept = query.relevant_results(*bing);
      if (!bing->empty() && kept.empty()) warnings.emplace_back(kFallbackMismatchWarning);
      if (!kept.empty()) {
        engine = raw.empty() ? std::string("bing") : engine + "+bing";
        // With demand set, the items stay unfiltered here, since only reading their sources can
        // decide.
        if (!search.demand) kept = filtered_results(query, kept, search.limit);
        for (auto& item : kept) selection.push_back(std::move(item));
      }
    }
  }

  // Covers the case where the HTML page failed, the lite page gave nothing and Bing answered with
  // an empty list, which none of the warnings above reports.
  if (html_failed && raw.empty() && selection.empty() && warnings.empty()) {
    warnings.emplace_back(kNoUsablePageWarning);
  }

  std::optional<std::size_t> sources_checked;
  // Besides demand, an empty selection for a query with site roots gets a second chance by reading
  // sources. In that case the pool is just the DuckDuckGo candidates; with demand, Bing's relevant
  // items follow them.
  if (search.demand || (selection.empty() && !SearchQuery::site_roots(query.sites).empty())) {
    std::vector<boost::json::value> pool = values_of(candidates);
    for (auto& item : selection) pool.push_back(std::move(item));
    auto verified = verification::verify(query, std::move(pool), search.limit, reader);
    selection = array_of(std::move(verified.results));
    if (verified.tried > 0) sources_checked = verified.tried;
  }
  // Both engines can return the same URL, and the appended lists can exceed the limit, so the
  // final cut is made here.
  selection = without_repeated_urls(std::move(selection), search.limit);

  // Separates "nothing exists to show" from "something was lost". If the engines answer with empty
  // lists and no demand is set, the status is "complete"; if ten raw items were all filtered out,
  // it is "partial".
  const bool partial = selection.empty() && (search.demand || !raw.empty() || !warnings.empty());
  if (partial) warnings.emplace_back(kUnconfirmedWarning);
  // Added only after partial is settled, since a date range alone would otherwise turn an empty
  // search into a partial one.
  if (date_range) warnings.emplace_back(kDatesWarning);

  boost::json::object result;
  if (date_range) result["dateRange"] = *date_range;
  result["engine"] = engine;
  result["enginesTried"] = std::move(tried);
  result["filters"] = query.filters();
  result["languageSource"] = search.language_source;
  result["query"] = search.query;
  result["queryLanguage"] = search.language;
  result["results"] = std::move(selection);
  if (sources_checked) result["sourcesChecked"] = *sources_checked;
  result["status"] = partial ? "partial" : "complete";
  if (!warnings.empty()) result["warnings"] = text_array(warnings);
  return result;
}

}  // namespace

// Does its outside reading through fetch and reader, and touches neither the cache nor the
// research state.
[[nodiscard]] std::expected<boost::json::object, std::string> search_language_with_reader(
    std::string_view query, std::uint64_t limit, std::optional<std::string_view> language,
    const PageFetcher& fetch, const verification::Reader& reader, const SearchSettings& settings) {
  auto prepared = prepare(query, limit, language);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (prepared->parsed.image_size) return image_search(*prepared, fetch, reader, settings);
  return web_search(*prepared, fetch, reader, settings);
}

[[nodiscard]] std::expected<boost::json::object, std::string> search_over_http(
    WebResearchState& state, std::string_view query, std::uint64_t limit,
    std::optional<std::string_view> language, const public_http::Guard& guard,
    const std::optional<SearchSettings>& settings) {
  const SearchSettings used = settings.value_or(SearchSettings{engine_origins(), std::nullopt});
  EngineTransport transport;
  transport.origins = used.origins;
  // Both callbacks capture by reference, so they must not outlive this call.
  const PageFetcher fetch = [&](const boost::urls::url& url) {
    return search_html(state, url, guard, transport);
  };
  const verification::Reader reader = [&](const std::string& url) {
    return verification::read(url, guard);
  };
  return search_language_with_reader(query, limit, language, fetch, reader, used);
}

// An absent language and "auto" mean the same. Matching is exact: "EN" or an empty string is an
// error, not a fallback to detection.
[[nodiscard]] std::expected<ResolvedLanguage, std::string> resolve_language(
    std::optional<std::string_view> language, std::string_view text) {
  if (language == "en" || language == "ru")
    return ResolvedLanguage{std::string(*language), "model"};
  if (!language || language == "auto") {
    return ResolvedLanguage{std::string(SearchQuery::query_language(text)), "query"};
  }
  return std::unexpected(std::string(kBadLanguageText));
}

// Uses the effective limit, so requests whose limits come to the same value share an entry, as do
// an absent language and "auto". With an effective limit of 5 and no language, "cats" gives
// "5:auto:cats". The query is not trimmed, so " cats" has its own entry.
std::string http_search_key(std::string_view query, std::uint64_t limit,
                            std::optional<std::string_view> language) {
  return fmt::format("{}:{}:{}", effective_limit(limit), language.value_or("auto"), query);
}

[[nodiscard]] std::expected<boost::json::object, std::string> search_language(
    WebResearchState& state, std::string_view query, std::uint64_t limit,
    std::optional<std::string_view> language, const public_http::Guard& guard,
    const std::optional<SearchSettings>& settings) {
  std::string key = http_search_key(query, limit, language);
  if (auto cached = state.search_cache.lookup(key, state.now())) return std::move(*cached);
  auto record = search_over_http(state, query, limit, language, guard, settings);
  if (!record) return record;
  // Only a record with at least one result is stored, so a search that found nothing asks the
  // engines again next time. The clock is read anew, which dates the entry from the end of the
  // search.
  if (const auto* results = record->if_contains("results");
      results && results->is_array() && !results->as_array().empty()) {
    state.search_cache.store(std::move(key), state.now(), *record);
  }
  return record;
}

}  // namespace zendrik::web_research
