// Readers of search engines' result pages: DuckDuckGo (its html and lite
// layouts), Bing web search and Bing Images. Each gives at most 80 kept
// items; malformed results are skipped one by one and never fail a page.
#pragma once

#include <boost/json/object.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::web_research {

inline constexpr std::size_t kMaxResultsPerPage = 80;
inline constexpr std::string_view kDefaultBingOrigin = "https://www.bing.com";

// Text results: {"snippet", "title", "url"}. Image results add "image"
// (the picture) and, when the page tells them, "thumbnail", "width" and
// "height". Keys are in byte order.
using ResultItems = std::vector<boost::json::object>;

// A DuckDuckGo html or lite result page. Empty when the page says it found
// nothing; an error when it carries an access check or has neither results
// nor a no-results note (a layout this reader does not know).
[[nodiscard]] std::expected<ResultItems, std::string> ddg_results(std::string_view page);

// A Bing web result page; site-relative links get `bing_origin` in front.
[[nodiscard]] std::expected<ResultItems, std::string> bing_results(
    std::string_view page, std::string_view bing_origin = kDefaultBingOrigin);

// A Bing Images result page, read tile by tile from its "iusc" tags.
[[nodiscard]] std::expected<ResultItems, std::string> bing_image_results(std::string_view page);

}  // namespace zendrik::web_research
