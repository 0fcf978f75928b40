// One engine asked by the web search over HTTP: the request URL of each
// engine and language, the page fetched through a page fetcher and read by
// that engine's reader.
#pragma once

#include "web_research/result_pages.h"

#include <boost/json/array.hpp>
#include <boost/url/url.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zendrik::web_research {

// Request URL → the page's text, or the reason it could not be had.
using PageFetcher =
    std::function<std::expected<std::string, std::string>(const boost::urls::url& url)>;

// One of DuckDuckGo's endpoints asked with the request URL: its items, or
// the fetch's or the reader's error text.
[[nodiscard]] std::expected<boost::json::array, std::string> duckduckgo_results(
    const PageFetcher& fetch, const boost::urls::url& request);

// Bing web search for the engine query text in Russian or English; a failed
// fetch answers "поиск не ответил: {}".
[[nodiscard]] std::expected<boost::json::array, std::string> bing_web_results(
    const PageFetcher& fetch, std::string_view bing_origin, std::string_view text, bool russian);

// Bing Images for the text and the picture size; a failed fetch answers
// "поиск изображений не ответил: {}".
[[nodiscard]] std::expected<boost::json::array, std::string> bing_image_search(
    const PageFetcher& fetch, std::string_view bing_origin, std::string_view text,
    std::uint32_t width, std::uint32_t height, bool russian);

}  // namespace zendrik::web_research
