/*
 * Carries one engine request from address to JSON array: the page comes through the caller's
 * fetcher, the engine's reader turns its text into items, and the items are moved into the array.
 * The first step that fails ends the chain with its error text. DuckDuckGo's request arrives ready
 * made, while the two Bing searches build theirs from an origin and the query text.
 */
#include "web_research/engine_steps.h"

#include "web_research/search_url.h"

#include <fmt/format.h>

namespace zendrik::web_research {
namespace {

boost::json::array to_array(ResultItems items) {
  boost::json::array array;
  array.reserve(items.size());
  for (auto& item : items) array.emplace_back(std::move(item));
  return array;
}

}  // namespace

[[nodiscard]] std::expected<boost::json::array, std::string> duckduckgo_results(
    const PageFetcher& fetch, const boost::urls::url& request) {
  auto page = fetch(request);
  // The fetch error goes back as it is, whereas the Bing searches put their own wording in front.
  if (!page) return std::unexpected(std::move(page.error()));
  auto items = ddg_results(*page);
  if (!items) return std::unexpected(std::move(items.error()));
  return to_array(std::move(*items));
}

[[nodiscard]] std::expected<boost::json::array, std::string> bing_web_results(
    const PageFetcher& fetch, std::string_view bing_origin, std::string_view text, bool russian) {
  // One flag sets market, country and interface language together, so they can't disagree. The
  // origin must come without a trailing "/", since the path is appended directly.
  auto request = search_url(fmt::format("{}/search", bing_origin), text,
                            {{"mkt", russian ? "ru-RU" : "en-US"},
                             {"cc", russian ? "RU" : "US"},
                             {"setlang", russian ? "ru" : "en"}});
  if (!request) return std::unexpected(std::move(request.error()));
  auto page = fetch(*request);
  if (!page) return std::unexpected(fmt::format("поиск не ответил: {}", page.error()));
  auto items = bing_results(*page, bing_origin);
  if (!items) return std::unexpected(std::move(items.error()));
  return to_array(std::move(*items));
}

[[nodiscard]] std::expected<boost::json::array, std::string> bing_image_search(
    const PageFetcher& fetch, std::string_view bing_origin, std::string_view text,
    std::uint32_t width, std::uint32_t height, bool russian) {
  // The size goes in twice: for "cats" at 1920 by 1080 the text becomes "cats 1920x1080" and the
  // filter "+filterui:imagesize-custom_1920_1080".
  auto request = search_url(
      fmt::format("{}/images/search", bing_origin), fmt::format("{} {}x{}", text, width, height),
      {{"qft", fmt::format("+filterui:imagesize-custom_{}_{}", width, height)},
       {"form", "IRFLTR"},
       {"mkt", russian ? "ru-RU" : "en-US"}});
  if (!request) return std::unexpected(std::move(request.error()));
  auto page = fetch(*request);
  if (!page) return std::unexpected(fmt::format("поиск изображений не ответил: {}", page.error()));
  auto items = bing_image_results(*page);
  if (!items) return std::unexpected(std::move(items.error()));
  return to_array(std::move(*items));
}

}  // namespace zendrik::web_research
